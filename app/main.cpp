// zorv-client: the desktop window.
#include "app/shell/run.hpp"

int main(int argc, char** argv) { return zorv::run(argc, argv); }
