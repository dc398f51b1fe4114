# The hardening every Debian package gets, for every program and library of the tree:
#   stack protector (strong), fortified libc calls, stack clash probes, control-flow protection,
#   read-only relocations bound at start-up.
# The sanitizer and fuzz builds leave it out: ASan replaces the fortified libc calls with its own
# checks and does not work with _FORTIFY_SOURCE.
# scripts/check-hardening.sh (the test zorv_hardening) reads the built programs and fails when a
# mark is missing.
option(ZORV_HARDENING "Build with stack protector, fortified libc, stack clash and CF protection, full RELRO" ON)

set(ZORV_HARDENED OFF)
if(ZORV_HARDENING AND NOT ZORV_BUILD_FUZZ AND ZORV_SANITIZE STREQUAL "")
  set(ZORV_HARDENED ON)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    add_compile_options(-fcf-protection)
  endif()
  # _FORTIFY_SOURCE only works with optimisation (glibc warns and ignores it at -O0); a compiler
  # that already defines it would otherwise warn about the redefinition.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro,-z,now)
endif()
