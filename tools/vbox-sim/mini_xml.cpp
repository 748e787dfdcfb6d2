#include "mini_xml.hpp"

#include "support/markup_escape.hpp"

#include <cctype>

#include <fmt/format.h>

namespace vboxsim::xml {

namespace {

std::string_view stripPrefix(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string decodeEntities(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    auto semi = s.find(';', i);
    if (semi == std::string_view::npos) {
      out += s[i];
      continue;
    }
    auto entity = s.substr(i + 1, semi - i - 1);
    if (entity == "amp") {
      out += '&';
    } else if (entity == "lt") {
      out += '<';
    } else if (entity == "gt") {
      out += '>';
    } else if (entity == "quot") {
      out += '"';
    } else if (entity == "apos") {
      out += '\'';
    } else if (!entity.empty() && entity[0] == '#') {
      unsigned long code = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X')
                               ? std::stoul(std::string(entity.substr(2)), nullptr, 16)
                               : std::stoul(std::string(entity.substr(1)));
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else {
        out += '?';
      }
    } else {
      out.append(s.substr(i, semi - i + 1));
    }
    i = semi;
  }
  return out;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  pelira::Result<std::unique_ptr<Element>> document() {
    std::unique_ptr<Element> root;
    while (pos_ < s_.size()) {
      skipSpace();
      if (pos_ >= s_.size()) break;
      if (startsWith("<?")) {
        if (!skipPast("?>")) return error("unterminated processing instruction");
      } else if (startsWith("<!--")) {
        if (!skipPast("-->")) return error("unterminated comment");
      } else if (startsWith("<!")) {
        if (!skipPast(">")) return error("unterminated declaration");
      } else if (s_[pos_] == '<') {
        if (root) return error("second root element");
        auto element = parseElement();
        if (!element) return std::unexpected(element.error());
        root = std::move(*element);
      } else {
        return error("text outside the root element");
      }
    }
    if (!root) return error("no root element");
    return root;
  }

 private:
  pelira::Result<std::unique_ptr<Element>> parseElement() {
    ++pos_;  // '<'
    auto element = std::make_unique<Element>();
    element->name = readName();
    if (element->name.empty()) return error("element without a name");
    for (;;) {
      skipSpace();
      if (pos_ >= s_.size()) return error("unterminated start tag");
      if (startsWith("/>")) {
        pos_ += 2;
        return element;
      }
      if (s_[pos_] == '>') {
        ++pos_;
        break;
      }
      auto name = readName();
      if (name.empty()) return error("bad attribute");
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '=') return error("attribute without value");
      ++pos_;
      skipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) {
        return error("unquoted attribute");
      }
      char quote = s_[pos_++];
      auto end = s_.find(quote, pos_);
      if (end == std::string_view::npos) return error("unterminated attribute");
      element->attributes[name] = decodeEntities(s_.substr(pos_, end - pos_));
      pos_ = end + 1;
    }
    for (;;) {
      if (pos_ >= s_.size()) return error(fmt::format("unterminated element {}", element->name));
      if (startsWith("</")) {
        pos_ += 2;
        auto name = readName();
        if (name != element->name) return error(fmt::format("mismatched end tag {}", name));
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != '>') return error("bad end tag");
        ++pos_;
        return element;
      }
      if (startsWith("<!--")) {
        if (!skipPast("-->")) return error("unterminated comment");
      } else if (startsWith("<![CDATA[")) {
        auto end = s_.find("]]>", pos_);
        if (end == std::string_view::npos) return error("unterminated CDATA");
        element->text.append(s_.substr(pos_ + 9, end - pos_ - 9));
        pos_ = end + 3;
      } else if (startsWith("<?")) {
        if (!skipPast("?>")) return error("unterminated processing instruction");
      } else if (s_[pos_] == '<') {
        auto child = parseElement();
        if (!child) return std::unexpected(child.error());
        element->children.push_back(std::move(*child));
      } else {
        auto end = s_.find('<', pos_);
        if (end == std::string_view::npos) end = s_.size();
        element->text += decodeEntities(s_.substr(pos_, end - pos_));
        pos_ = end;
      }
    }
  }

  std::string readName() {
    size_t start = pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '-' ||
          c == '.') {
        ++pos_;
      } else {
        break;
      }
    }
    return std::string(s_.substr(start, pos_ - start));
  }

  void skipSpace() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool startsWith(std::string_view p) const { return s_.substr(pos_).starts_with(p); }
  bool skipPast(std::string_view end) {
    auto at = s_.find(end, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }
  std::unexpected<pelira::Error> error(const std::string& what) const {
    return pelira::failf("XML error at offset {}: {}", pos_, what);
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::string_view Element::localName() const {
  return stripPrefix(name);
}

const Element* Element::child(std::string_view local) const {
  for (const auto& c : children) {
    if (c->localName() == local) return c.get();
  }
  return nullptr;
}

std::vector<const Element*> Element::childrenNamed(std::string_view local) const {
  std::vector<const Element*> out;
  for (const auto& c : children) {
    if (c->localName() == local) out.push_back(c.get());
  }
  return out;
}

std::string Element::attribute(std::string_view local) const {
  for (const auto& [k, v] : attributes) {
    if (stripPrefix(k) == local) return v;
  }
  return "";
}

std::string Element::childText(std::string_view local) const {
  const auto* c = child(local);
  return c ? c->text : "";
}

pelira::Result<std::unique_ptr<Element>> parse(std::string_view text) {
  try {
    return Parser(text).document();
  } catch (const std::exception& e) {
    return pelira::failf("XML error: {}", e.what());
  }
}

std::string escape(std::string_view text) {
  return pelira::escapeMarkup(text);
}

}  // namespace vboxsim::xml
