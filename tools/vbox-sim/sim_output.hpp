#pragma once
// The two streams of one simulated call, gathered until the call ends, in the bytes the
// simulated host's VBoxManage writes to a pipe: on Windows every line ends in CR LF and
// text goes out in the ANSI code page (with "?" for what that code page lacks), except
// the machine-readable values that VBoxManage escapes, which it writes as UTF-8.

#include <string>
#include <string_view>

#include "sim_host.hpp"

namespace vboxsim {

class Output {
 public:
  explicit Output(const HostStyle& host)
      : crlf_(host.windows), codePage_(host.windows ? host.ansiCodePage : 0) {}

  void out(std::string_view text) { append(out_, text, false); }
  void err(std::string_view text) { append(err_, text, false); }
  // `showvminfo --machinereadable` text: a `key="value"` line whose value was escaped
  // (it holds a backslash) goes out as UTF-8, every other line like out().
  void outMachineReadable(std::string_view text);
  // Guest bytes travel unchanged.
  void outRaw(std::string_view bytes) { out_.append(bytes); }
  void errRaw(std::string_view bytes) { err_.append(bytes); }

  const std::string& stdoutText() const { return out_; }
  const std::string& stderrText() const { return err_; }

 private:
  void append(std::string& to, std::string_view text, bool utf8);

  bool crlf_;
  unsigned codePage_;
  std::string out_;
  std::string err_;
};

// UTF-8 text in a Windows code page ("CP936"), each character the code page lacks as "?",
// as WideCharToMultiByte writes it; 0 or 65001 leave it UTF-8.
std::string toCodePage(std::string_view utf8, unsigned codePage);

// Whether a machine-readable line carries an escaped value: VBoxManage escapes `\` and `"`
// in a value and then writes that line as UTF-8.
bool isEscapedMachineReadableLine(std::string_view line);

}  // namespace vboxsim
