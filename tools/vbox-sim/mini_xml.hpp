#pragma once
// A small XML reader for OVF descriptors: elements, attributes and text, with namespace
// prefixes kept in names and the five predefined entities decoded. No DTDs.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace vboxsim::xml {

struct Element {
  std::string name;  // as written, e.g. "rasd:ResourceType"
  std::map<std::string, std::string> attributes;
  std::string text;  // character data directly inside, concatenated
  std::vector<std::unique_ptr<Element>> children;

  // Name without its namespace prefix.
  std::string_view localName() const;
  // First child whose local name matches, or null.
  const Element* child(std::string_view local) const;
  // All children whose local name matches.
  std::vector<const Element*> childrenNamed(std::string_view local) const;
  // Attribute by local name (any prefix), or "".
  std::string attribute(std::string_view local) const;
  // Text of the first child with that local name, or "".
  std::string childText(std::string_view local) const;
};

// Parses a whole document; fails with the offset of the first problem.
pelira::Result<std::unique_ptr<Element>> parse(std::string_view text);

// Text with &, <, >, " escaped for an attribute or element.
std::string escape(std::string_view text);

}  // namespace vboxsim::xml
