#include "support/lexical_clean.hpp"

namespace pelira::detail {
namespace {

// Output that stays a view of the input until it first differs from it.
class LazyBuffer {
 public:
  explicit LazyBuffer(std::string_view path) : path_(path) {}

  char at(std::size_t i) const { return rewritten_ ? buf_[i] : path_[i]; }
  std::size_t size() const { return w_; }
  void truncate(std::size_t w) { w_ = w; }

  void append(char c) {
    if (!rewritten_) {
      if (w_ < path_.size() && path_[w_] == c) {
        ++w_;
        return;
      }
      buf_.assign(path_.substr(0, w_));
      rewritten_ = true;
    }
    buf_.resize(w_);
    buf_.push_back(c);
    ++w_;
  }

  CleanedPath finish() const {
    if (!rewritten_) return {std::string(path_.substr(0, w_)), false};
    return {buf_.substr(0, w_), true};
  }

 private:
  std::string_view path_;
  std::string buf_;
  std::size_t w_ = 0;
  bool rewritten_ = false;
};

}  // namespace

CleanedPath cleanElements(std::string_view path, bool (*isSeparator)(char), char separator) {
  const std::size_t n = path.size();
  const bool rooted = n > 0 && isSeparator(path[0]);
  LazyBuffer out(path);
  // r: next input byte; dotdot: where ".." must stop (after the root or after a
  // leading run of "..").
  std::size_t r = 0;
  std::size_t dotdot = 0;
  if (rooted) {
    out.append(separator);
    r = dotdot = 1;
  }
  auto endsElement = [&](std::size_t i) { return i == n || isSeparator(path[i]); };

  while (r < n) {
    if (isSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && endsElement(r + 1)) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && endsElement(r + 2)) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && !isSeparator(out.at(w))) --w;
        out.truncate(w);
      } else if (!rooted) {
        if (out.size() > 0) out.append(separator);
        out.append('.');
        out.append('.');
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && out.size() != 0)) out.append(separator);
      for (; r < n && !isSeparator(path[r]); ++r) out.append(path[r]);
    }
  }
  if (out.size() == 0) out.append('.');
  return out.finish();
}

}  // namespace pelira::detail
