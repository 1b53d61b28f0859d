#pragma once

// XML documents over libxml2 for the parts of office packages. Parsing never touches the network, never
// substitutes entities and refuses documents that carry a document type declaration, which no part of an
// office package has; so a hostile file can neither expand entities nor pull in outside files.

#include <libxml/tree.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellory {

struct XmlDocFree {
    void operator()(xmlDoc* doc) const noexcept;
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;

// Parses `bytes`; `what` names the document in messages. FileError when it is not well-formed XML or
// declares a document type.
XmlDocument parse_xml(const std::string& bytes, const std::string& what);

// Bounds for XML that arrives from outside, such as a structured invoice embedded in a PDF.
struct XmlLimits {
    std::size_t max_bytes = 8u << 20;  // the document's size
    int max_depth = 64;                // elements nested below the root
};
// parse_xml, and FileError as well when the document is larger or nested deeper than `limits` allow.
XmlDocument parse_xml(const std::string& bytes, const std::string& what, const XmlLimits& limits);

// The document as UTF-8 text with an XML declaration, whitespace as it stands (no reindenting).
std::string serialize_xml(xmlDoc* doc);

// True when `node` is an element with this local name in namespace `ns`.
bool is_element(const xmlNode* node, const char* name, const char* ns);
// The element children of `parent` with this local name in namespace `ns`, in document order.
std::vector<xmlNode*> child_elements(xmlNode* parent, const char* name, const char* ns);
// The first of them, or nullptr.
xmlNode* first_child_element(xmlNode* parent, const char* name, const char* ns);
// The first element with this local name and namespace in document order below `root` (root included).
xmlNode* find_element(xmlNode* root, const char* name, const char* ns);

// The local name of an element (without prefix) and its namespace URI (empty without one).
std::string local_name(const xmlNode* node);
std::string namespace_uri(const xmlNode* node);
// The element children of `parent` with this local name, whatever their namespace, in document order.
std::vector<xmlNode*> children_named(xmlNode* parent, const char* name);
// The first of them, or nullptr.
xmlNode* child_named(xmlNode* parent, const char* name);
// Follows a path of local names from `parent` (each step the first child of that name); nullptr when a step
// is missing.
xmlNode* descend(xmlNode* parent, std::initializer_list<const char*> path);

// An attribute without namespace, or nullopt when absent.
std::optional<std::string> attribute(const xmlNode* node, const char* name);
void set_attribute(xmlNode* node, const char* name, const std::string& value);
void remove_attribute(xmlNode* node, const char* name);

// The concatenated text content of a node.
std::string text_content(const xmlNode* node);

}  // namespace pellory
