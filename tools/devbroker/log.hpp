#pragma once
// One line per event on standard error. Lines never carry a password, key or PEM; text that
// came from a peer is escaped so that it cannot forge lines.
#include <string>
#include <string_view>

namespace zorv::devbroker {

void log_line(std::string_view text);
// Peer-supplied text made safe for a log line: a JSON reader's excerpt of what it read is
// dropped (it may quote a credential), control characters (and every byte of text that is not
// UTF-8) become "\xNN", and the text is cut at 200 bytes.
std::string log_safe(std::string_view text);
// "{what} failed: {failure}" for a task whose exception escaped (a TaskReporter).
void log_task_failure(const std::string& what, const std::string& failure);

}  // namespace zorv::devbroker
