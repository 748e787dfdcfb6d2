#pragma once
// The two streams of one simulated call, gathered until the call ends.

#include <string>
#include <string_view>

namespace vboxsim {

class Output {
 public:
  // crlf: the simulated host is Windows, whose console streams end lines in CR LF.
  explicit Output(bool crlf) : crlf_(crlf) {}

  void out(std::string_view text) { append(out_, text); }
  void err(std::string_view text) { append(err_, text); }
  // Guest bytes travel unchanged.
  void outRaw(std::string_view bytes) { out_.append(bytes); }
  void errRaw(std::string_view bytes) { err_.append(bytes); }

  const std::string& stdoutText() const { return out_; }
  const std::string& stderrText() const { return err_; }

 private:
  void append(std::string& to, std::string_view text);

  bool crlf_;
  std::string out_;
  std::string err_;
};

}  // namespace vboxsim
