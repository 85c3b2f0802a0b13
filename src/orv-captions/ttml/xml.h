#pragma once
/// A read-only XML tree for timed-text documents, built with Expat as the
/// text streams through it. Namespaces are resolved (every element and
/// attribute carries its namespace name and local name), entities and
/// character references are replaced, and text is kept exactly as written,
/// white space between elements included.
///
/// Documents from media files are untrusted, so the reader refuses any
/// document type declaration (and with it every entity declaration) and
/// stops after a given number of nodes. Nodes are stored in document order
/// in one vector: the descendants of a node are the nodes after it up to its
/// `subtree_end`, so walking a subtree needs neither recursion nor a stack.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "lum-base/result.h"

namespace orv::captions::ttml {

/// The namespace of the `xml:` prefix, bound in every document.
inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

struct XmlAttribute {
    std::string ns; ///< Empty for an attribute without a prefix.
    std::string name;
    std::string value;
};

struct XmlNode {
    static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    enum class Kind : uint8_t { Element, Text };

    Kind kind = Kind::Element;
    std::string ns;   ///< Element: its namespace name, empty when it has none.
    std::string name; ///< Element: its local name.
    std::string text; ///< Text: the characters, entities replaced.
    std::vector<XmlAttribute> attributes;
    uint32_t parent = kNone;
    uint32_t first_child = kNone;
    uint32_t next_sibling = kNone;
    uint32_t subtree_end = 0; ///< One past the last descendant.

    bool is_element() const { return kind == Kind::Element; }
    bool is_text() const { return kind == Kind::Text; }

    /// The first attribute with this local name in the namespace (empty:
    /// no namespace); the second form takes the first in any namespace.
    const XmlAttribute* attribute(std::string_view ns, std::string_view local) const;
    const XmlAttribute* attribute_any_namespace(std::string_view local) const;
};

/// A parsed document; node 0 is the root element.
struct XmlDocument {
    std::vector<XmlNode> nodes;

    const XmlNode& root() const { return nodes.front(); }
    const XmlNode& at(uint32_t index) const { return nodes[index]; }
};

struct XmlLimits {
    /// Elements, text nodes, comments and processing instructions together;
    /// comments and instructions are counted but not kept.
    size_t max_nodes = 200'000;
};

/// Parses `text` (UTF-8, or any encoding Expat reads from its declaration
/// or byte-order mark). Fails with a readable message: Expat's with the line
/// and column, "a document type declaration is not accepted (line N)", or
/// "more than N nodes".
lum::Result<XmlDocument> parse_xml(std::string_view text, const XmlLimits& limits = {});

} // namespace orv::captions::ttml
