/*
 * Turns XML text into the flat node vector of an XmlDocument by building the tree from Expat's
 * callbacks. parse_xml passes the whole text to one XML_Parse call; the static callbacks forward
 * to a TreeBuilder, which links new nodes to the innermost open element and closes subtree ranges
 * at end tags. A callback that refuses its input records a reason and aborts the parse, so
 * parse_xml looks at that reason before Expat's own status. The attribute lookups work on the
 * finished nodes alone.
 */
#include "orv-captions/ttml/xml.h"

#include <climits>
#include <memory>
#include <optional>

#include <expat.h>
#include <fmt/format.h>

namespace orv::captions::ttml {

namespace {

/// Joins a namespace name and a local name in Expat's reports. Expat refuses
/// namespace names that hold the separator, so the split is unambiguous.
constexpr char kNamespaceSeparator = '\n';

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

// Expat reports a name in a namespace as "namespace\nlocal" and one without a namespace as plain
// "local"; the second form leaves `ns` empty.
void split_name(const char* expat_name, std::string& ns, std::string& local)
{
    const std::string_view name(expat_name);
    const size_t cut = name.find(kNamespaceSeparator);
    if (cut == std::string_view::npos) {
        ns.clear();
        local = name;
    } else {
        ns = name.substr(0, cut);
        local = name.substr(cut + 1);
    }
}

/// The tree under construction, and why the parse was stopped, if it was.
class TreeBuilder {
public:
    TreeBuilder(XML_Parser parser, const XmlLimits& limits) : parser_(parser), limits_(limits) {}

    // Expat's callbacks are plain C functions, so `self` carries the builder that parse_xml
    // registers with XML_SetUserData.
    static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<TreeBuilder*>(self)->start_element(name, attributes);
    }
    static void XMLCALL on_end(void* self, const XML_Char*)
    {
        static_cast<TreeBuilder*>(self)->end_element();
    }
    static void XMLCALL on_text(void* self, const XML_Char* text, int length)
    {
        // The text is not null-terminated; `length` is its only bound.
        static_cast<TreeBuilder*>(self)->characters(std::string_view(text, size_t(length)));
    }
    static void XMLCALL on_comment(void* self, const XML_Char*) { static_cast<TreeBuilder*>(self)->other(); }
    static void XMLCALL on_instruction(void* self, const XML_Char*, const XML_Char*)
    {
        static_cast<TreeBuilder*>(self)->other();
    }
    static void XMLCALL on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        auto* builder = static_cast<TreeBuilder*>(self);
        builder->stop(fmt::format("a document type declaration is not accepted (line {})",
                                  XML_GetCurrentLineNumber(builder->parser_)));
    }
    static void XMLCALL on_entity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                  const XML_Char*, const XML_Char*, const XML_Char*)
    {
        auto* builder = static_cast<TreeBuilder*>(self);
        builder->stop(fmt::format("an entity declaration is not accepted (line {})",
                                  XML_GetCurrentLineNumber(builder->parser_)));
    }

    const std::optional<std::string>& stopped() const { return stop_reason_; }
    // Moves the tree out, so it is called once, after the parse has ended.
    XmlDocument take() { return std::move(document_); }

private:
    void start_element(const XML_Char* name, const XML_Char** attributes)
    {
        if (!admit())
            return;
        XmlNode& node = append(XmlNode::Kind::Element);
        split_name(name, node.ns, node.name);
        // Expat passes names and values alternately and ends the array with a null name, hence the
        // step of two.
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
            XmlAttribute& attribute = node.attributes.emplace_back();
            split_name(a[0], attribute.ns, attribute.name);
            attribute.value = a[1];
        }
        // Pushed only after append(), which takes the top of `open_` as the parent; pushed
        // earlier, the element would become its own parent.
        open_.push_back(uint32_t(document_.nodes.size() - 1));
        text_open_ = false;
    }

    void end_element()
    {
        // Expat may still deliver an end tag after a stop, even for an element that admit()
        // refused, so `open_` can be empty here.
        if (open_.empty())
            return;
        // Every descendant has been appended by now. For `<p>a<b/></p>` the nodes are p=0, text=1,
        // b=2, and both b and p get a subtree_end of 3.
        document_.nodes[open_.back()].subtree_end = uint32_t(document_.nodes.size());
        open_.pop_back();
        text_open_ = false;
    }

    void characters(std::string_view text)
    {
        // Expat hands one text node over in several pieces (at line ends,
        // around references and at buffer edges): join them.
        if (text_open_) {
            // While `text_open_` is set the last node is the text node being filled, because every
            // other event clears the flag. Joined pieces count once towards the limit.
            document_.nodes.back().text.append(text);
            return;
        }
        if (open_.empty() || !admit())
            return;
        XmlNode& node = append(XmlNode::Kind::Text);
        node.text = text;
        node.subtree_end = uint32_t(document_.nodes.size());
        text_open_ = true;
    }

    void other()
    {
        admit();
        // A comment or instruction ends the text run though it leaves no node: "ab", a comment,
        // then "cd" gives two sibling text nodes.
        text_open_ = false;
    }

    /// Counts one more node, stopping the parse past the limit.
    bool admit()
    {
        // `count_` runs ahead of the stored nodes because comments and instructions raise it too.
        // With max_nodes 2 the third item stops the parse.
        if (++count_ <= limits_.max_nodes)
            return true;
        stop(fmt::format("more than {} nodes", limits_.max_nodes));
        return false;
    }

    // Adds a node as the last child of the innermost open element. The returned reference is valid
    // only until the next append, which may move the vector's storage.
    XmlNode& append(XmlNode::Kind kind)
    {
        const uint32_t index = uint32_t(document_.nodes.size());
        XmlNode& node = document_.nodes.emplace_back();
        node.kind = kind;
        if (!open_.empty()) {
            node.parent = open_.back();
            // Taken after emplace_back, since growing the vector would leave an earlier reference
            // dangling.
            XmlNode& parent = document_.nodes[node.parent];
            if (parent.first_child == XmlNode::kNone)
                parent.first_child = index;
            else
                document_.nodes[last_child_of(node.parent)].next_sibling = index;
            last_child_[node.parent] = index;
        }
        // Keeps `last_child_` the same length as the node vector, so a node index works in both.
        // It makes linking a sibling constant-time instead of a walk along the chain.
        last_child_.push_back(XmlNode::kNone);
        return node;
    }

    uint32_t last_child_of(uint32_t parent) const { return last_child_[parent]; }

    void stop(std::string reason)
    {
        // The first reason wins; callbacks that still arrive after the stop cannot replace it.
        if (!stop_reason_)
            stop_reason_ = std::move(reason);
        // XML_FALSE makes the stop final rather than a pause, so XML_Parse returns an error
        // status.
        XML_StopParser(parser_, XML_FALSE);
    }

    XML_Parser parser_;
    XmlLimits limits_;
    XmlDocument document_;
    std::vector<uint32_t> open_;       ///< Elements not yet closed, outermost first.
    std::vector<uint32_t> last_child_; ///< Per node, its last child so far.
    size_t count_ = 0;
    bool text_open_ = false;
    std::optional<std::string> stop_reason_;
};

} // namespace

// Both names must match exactly. The pointer refers into this node's own attribute vector and
// lives no longer than that.
const XmlAttribute* XmlNode::attribute(std::string_view in_ns, std::string_view local) const
{
    for (const XmlAttribute& a : attributes)
        if (a.name == local && a.ns == in_ns)
            return &a;
    return nullptr;
}

const XmlAttribute* XmlNode::attribute_any_namespace(std::string_view local) const
{
    for (const XmlAttribute& a : attributes)
        if (a.name == local)
            return &a;
    return nullptr;
}

lum::Result<XmlDocument> parse_xml(std::string_view text, const XmlLimits& limits)
{
    // XML_Parse takes its length as an int, so a larger size would not survive the cast below.
    if (text.size() > size_t(INT_MAX))
        return lum::fail(lum::Error::format("the document is too large ({} bytes)", text.size()));
    ParserHandle parser(XML_ParserCreateNS(nullptr, kNamespaceSeparator));
    if (!parser)
        return lum::fail(lum::Error("the XML parser could not be created"));
    TreeBuilder builder(parser.get(), limits);
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), TreeBuilder::on_start, TreeBuilder::on_end);
    XML_SetCharacterDataHandler(parser.get(), TreeBuilder::on_text);
    XML_SetCommentHandler(parser.get(), TreeBuilder::on_comment);
    XML_SetProcessingInstructionHandler(parser.get(), TreeBuilder::on_instruction);
    XML_SetStartDoctypeDeclHandler(parser.get(), TreeBuilder::on_doctype);
    XML_SetEntityDeclHandler(parser.get(), TreeBuilder::on_entity);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // XML_TRUE marks this as the last piece, so elements left open at the end are reported as
    // errors.
    const XML_Status status = XML_Parse(parser.get(), text.data(), int(text.size()), XML_TRUE);
    // Checked first: after a stop the status is an error as well, and Expat's text would only say
    // that parsing was aborted.
    if (builder.stopped())
        return lum::fail(lum::Error(*builder.stopped()));
    if (status != XML_STATUS_OK)
        return lum::fail(lum::Error::format(
            "{} at line {}, column {}", XML_ErrorString(XML_GetErrorCode(parser.get())),
            XML_GetCurrentLineNumber(parser.get()), XML_GetCurrentColumnNumber(parser.get()) + 1));
    XmlDocument document = builder.take();
    // XmlDocument::root() reads the first node unchecked, so an empty tree must not be returned.
    if (document.nodes.empty())
        return lum::fail(lum::Error("the document has no root element"));
    return document;
}

} // namespace orv::captions::ttml
