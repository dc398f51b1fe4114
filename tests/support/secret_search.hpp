#pragma once
// Searching what a program showed (monitor entries, events, results, error strings) for secrets.
#include <map>
#include <string>
#include <vector>

namespace zorv::test {

// The names of the secrets (name -> one spelling) that appear in `shown`, each with the first
// text that holds it; empty when nothing leaked.
inline std::vector<std::string> leaks(const std::vector<std::string>& shown,
                                      const std::map<std::string, std::string>& secrets) {
  std::vector<std::string> found;
  for (const auto& [name, secret] : secrets) {
    for (const auto& text : shown) {
      if (text.find(secret) != std::string::npos) {
        found.push_back(name + " in: " + text);
        break;
      }
    }
  }
  return found;
}

}  // namespace zorv::test
