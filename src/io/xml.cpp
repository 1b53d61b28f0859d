/*
 * Turns XML bytes into a libxml2 tree and offers lookups, attribute edits and serialization on it.
 * Parsing runs with a callback that stops at a document type declaration and sets a per-thread
 * flag, which parse_xml() reads once libxml2 returns; the overload with limits checks the size
 * before that and the depth after it. Some lookups compare the namespace as well, others the local
 * name alone. The nodes they return still belong to the document and are gone when its XmlDocument
 * is destroyed.
 */
#include "io/xml.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <mutex>
#include <new>
#include <utility>

#include "core/errors.h"

namespace pellory {

namespace {

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Set by the parser's document-type callback of the parse running on this thread.
thread_local bool doctype_seen = false;

// An exception must not cross libxml2's C frames, so this only sets the flag and stops;
// parse_xml() throws afterwards.
void refuse_doctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    doctype_seen = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

const xmlChar* x(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

// A null `ns` asks for an element without a namespace, not for any namespace. Otherwise the URI is
// compared, so the prefix used in the file does not matter.
bool in_namespace(const xmlNode* node, const char* ns) {
    if (!ns) {
        return node->ns == nullptr;
    }
    return node->ns && node->ns->href && xmlStrEqual(node->ns->href, x(ns));
}

}  // namespace

void XmlDocFree::operator()(xmlDoc* doc) const noexcept {
    xmlFreeDoc(doc);
}

XmlDocument parse_xml(const std::string& bytes, const std::string& what) {
    init_library();
    // libxml2 takes the length as an int, so a larger size would not survive the cast below.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        throw FileError(what + " is too large");
    }
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(xmlNewParserCtxt(),
                                                                         &xmlFreeParserCtxt);
    if (!context) {
        throw std::bad_alloc();
    }
    // A document type declaration stops the parse before any entity is declared.
    context->sax->internalSubset = &refuse_doctype;
    // A refused parse leaves the flag set on this thread, so it is cleared before each new one.
    doctype_seen = false;
    // Entities are never substituted (no XML_PARSE_NOENT), no DTD is loaded, nothing is fetched.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    XmlDocument doc(xmlCtxtReadMemory(context.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                      nullptr, options));
    // Tested before well-formedness, because a stopped parse fails that test too and would be
    // reported as broken XML.
    if (doctype_seen || (doc && (doc->intSubset || doc->extSubset))) {
        throw FileError(what + " has a document type declaration, which this file type never has");
    }
    if (!doc || !context->wellFormed) {
        std::string reason = "not well-formed XML";
        const xmlError* error = xmlCtxtGetLastError(context.get());
        if (error && error->message) {
            std::string message = error->message;
            while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
                message.pop_back();
            }
            reason += " (line " + std::to_string(error->line) + ": " + message + ")";
        }
        throw FileError(what + " is " + reason);
    }
    if (!xmlDocGetRootElement(doc.get())) {
        throw FileError(what + " has no root element");
    }
    return doc;
}

XmlDocument parse_xml(const std::string& bytes, const std::string& what, const XmlLimits& limits) {
    if (bytes.size() > limits.max_bytes) {
        throw FileError(what + " is too large (" + std::to_string(bytes.size()) + " bytes)");
    }
    XmlDocument doc = parse_xml(bytes, what);
    // Depth first without recursion, so a deep document cannot exhaust the stack here either.
    std::vector<std::pair<const xmlNode*, int>> pending{{xmlDocGetRootElement(doc.get()), 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > limits.max_depth) {
            throw FileError(what + " is nested deeper than " + std::to_string(limits.max_depth) + " levels");
        }
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE) {
                pending.emplace_back(child, depth + 1);
            }
        }
    }
    return doc;
}

std::string serialize_xml(xmlDoc* doc) {
    xmlChar* memory = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &memory, &size, "UTF-8", 0);
    if (!memory) {
        throw std::bad_alloc();
    }
    std::string text(reinterpret_cast<const char*>(memory), static_cast<std::size_t>(size));
    xmlFree(memory);
    return text;
}

// The type is tested first, since text nodes carry a name as well and other node kinds need not
// have the `ns` field.
bool is_element(const xmlNode* node, const char* name, const char* ns) {
    return node && node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, x(name)) &&
           in_namespace(node, ns);
}

// A null parent gives an empty list, so the result of a failed lookup can be passed in directly.
std::vector<xmlNode*> child_elements(xmlNode* parent, const char* name, const char* ns) {
    std::vector<xmlNode*> result;
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next) {
        if (is_element(child, name, ns)) {
            result.push_back(child);
        }
    }
    return result;
}

xmlNode* first_child_element(xmlNode* parent, const char* name, const char* ns) {
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next) {
        if (is_element(child, name, ns)) {
            return child;
        }
    }
    return nullptr;
}

// Goes through one child's whole subtree before the next child, so a deep match under the first
// child wins over a direct match in the second.
xmlNode* find_element(xmlNode* root, const char* name, const char* ns) {
    if (!root) {
        return nullptr;
    }
    if (is_element(root, name, ns)) {
        return root;
    }
    for (xmlNode* child = root->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (xmlNode* found = find_element(child, name, ns)) {
            return found;
        }
    }
    return nullptr;
}

std::string local_name(const xmlNode* node) {
    return node && node->name ? std::string(reinterpret_cast<const char*>(node->name)) : std::string();
}

std::string namespace_uri(const xmlNode* node) {
    return node && node->ns && node->ns->href ? std::string(reinterpret_cast<const char*>(node->ns->href))
                                              : std::string();
}

std::vector<xmlNode*> children_named(xmlNode* parent, const char* name) {
    std::vector<xmlNode*> result;
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, x(name))) {
            result.push_back(child);
        }
    }
    return result;
}

xmlNode* child_named(xmlNode* parent, const char* name) {
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, x(name))) {
            return child;
        }
    }
    return nullptr;
}

// There is no backtracking: if the first `a` has no `b`, the path a, b gives nullptr even when a
// second `a` has one. An empty path gives `parent` itself.
xmlNode* descend(xmlNode* parent, std::initializer_list<const char*> path) {
    xmlNode* node = parent;
    for (const char* step : path) {
        node = child_named(node, step);
        if (!node) {
            return nullptr;
        }
    }
    return node;
}

// An attribute that is present but empty gives an empty string, not nullopt.
std::optional<std::string> attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetNoNsProp(node, x(name));
    if (!value) {
        return std::nullopt;
    }
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

void set_attribute(xmlNode* node, const char* name, const std::string& value) {
    // The attribute without namespace, changed in place so the attribute order stays.
    if (!xmlSetNsProp(node, nullptr, x(name), x(value.c_str()))) {
        throw std::bad_alloc();
    }
}

void remove_attribute(xmlNode* node, const char* name) {
    // A null namespace limits the match to attributes without one; when none is found, nothing
    // changes.
    if (xmlAttr* existing = xmlHasNsProp(node, x(name), nullptr)) {
        xmlRemoveProp(existing);
    }
}

// Text of nested elements is included, so an element holding x followed by a child element holding
// y gives xy.
std::string text_content(const xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    if (!value) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

}  // namespace pellory
