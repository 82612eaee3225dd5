#include "tidy/objects.h"

#include <cctype>
#include <cstring>
#include <deque>

namespace tidy {

namespace {

// Deeper nesting than this is no real file's; it would only exhaust the stack.
constexpr int MAX_DEPTH = 200;

enum class Use { None, Packed, Exact };

// Only the objects whose numbers the reading stage reads keep them; frame
// matrices keep them as doubles. A big file's normals and weights are not
// held when only the meshes are wanted.
Use number_use(const std::string& type, Keep keep) {
    static const char* const packed[] = {"Mesh", "MeshMaterialList", "MeshTextureCoords",
                                         "MeshVertexColors", "Material", "DeclData"};
    static const char* const scene[] = {"MeshNormals", "FVFData", "SkinWeights", "XSkinMeshHeader",
                                        "AnimationKey", "AnimationOptions", "AnimTicksPerSecond"};
    if (same_type(type, "FrameTransformMatrix")) return Use::Exact;
    for (const char* p : packed)
        if (same_type(type, p)) return Use::Packed;
    if (keep == Keep::Scene)
        for (const char* p : scene)
            if (same_type(type, p)) return Use::Packed;
    return Use::None;
}

class Parser {
public:
    Parser(TokenSource& src, Keep keep, KeptBudget* budget) : src_(src), keep_(keep), budget_(budget) {}

    std::vector<Node> document() {
        std::vector<Node> top;
        for (;;) {
            const Token& t = peek(0);
            switch (t.kind) {
            case Tok::End: return top;
            case Tok::Separator: take(); break;
            case Tok::Name:
                if (t.text == "template") skip_template();
                else top.push_back(object(0));
                break;
            case Tok::OBrace: top.push_back(reference()); break;
            default: fail(t, "expected a template or a data object");
            }
        }
    }

    std::string place(size_t where) const { return src_.place(where); }

private:
    const Token& peek(size_t k) {
        while (ahead_.size() <= k) ahead_.push_back(src_.next());
        return ahead_[k];
    }
    Token take() {
        peek(0);
        Token t = std::move(ahead_.front());
        ahead_.pop_front();
        return t;
    }
    [[noreturn]] void fail(const Token& t, const std::string& what) {
        throw TidyError(src_.place(t.where) + ": " + what + ", found " + describe(t));
    }
    static std::string describe(const Token& t) {
        switch (t.kind) {
        case Tok::End: return "the end of the file";
        case Tok::Name: return "'" + shorten(t.text) + "'";
        case Tok::String: return "a string";
        case Tok::Number: return "a number";
        case Tok::Guid: return "a GUID";
        case Tok::OBrace: return "'{'";
        case Tok::CBrace: return "'}'";
        case Tok::Separator: return "a separator";
        case Tok::Other: return "punctuation";
        }
        return "?";
    }

    void skip_template() {
        Token kw = take();
        while (peek(0).kind != Tok::OBrace) {
            if (peek(0).kind == Tok::End) fail(peek(0), "template has no body");
            take();
        }
        int depth = 0;
        do {
            Token t = take();
            if (t.kind == Tok::OBrace) ++depth;
            else if (t.kind == Tok::CBrace) --depth;
            else if (t.kind == Tok::End)
                throw TidyError(src_.place(kw.where) + ": template is never closed");
        } while (depth > 0);
    }

    Node reference() {
        Token open = take();
        Node ref;
        ref.where = open.where;
        for (;;) {
            Token t = take();
            if (t.kind == Tok::CBrace) return ref;
            if (t.kind == Tok::Name && ref.name.empty()) ref.name = t.text;
            else if (t.kind != Tok::Guid && t.kind != Tok::Separator)
                fail(t, "reference holds more than a name");
        }
    }

    Node object(int depth) {
        if (depth > MAX_DEPTH) fail(peek(0), "objects nested too deeply");
        Node n;
        Token type = take();
        keep(sizeof(Node) + type.text.size());
        n.type = type.text;
        n.where = type.where;
        if (peek(0).kind == Tok::Name) n.name = take().text;
        if (peek(0).kind != Tok::OBrace) fail(peek(0), "expected '{' after " + shorten(n.type));
        take();
        const Use use = number_use(n.type, keep_);
        n.nums = Numbers(use == Use::Exact, budget_);
        n.keeps_numbers = use != Use::None;
        for (;;) {
            const Token& t = peek(0);
            switch (t.kind) {
            case Tok::Number: {
                Numbers* keep = kept(n);
                if (keep) keep->push(t.value);
                take();
                if (ahead_.empty()) src_.numbers(keep);
                break;
            }
            case Tok::String:
                keep(sizeof(std::string) + t.text.size());
                n.strs.push_back(t.text);
                take();
                break;
            case Tok::Separator: case Tok::Guid: take(); break;
            case Tok::OBrace: n.children.push_back(reference()); break;
            case Tok::CBrace:
                take();
                n.nums.shrink();
                return n;
            case Tok::Name: {
                Tok k1 = peek(1).kind;
                if (k1 == Tok::OBrace || (k1 == Tok::Name && peek(2).kind == Tok::OBrace)) {
                    n.children.push_back(object(depth + 1));
                } else {
                    // An unquoted word where a string belongs.
                    keep(sizeof(std::string) + t.text.size());
                    n.strs.push_back(take().text);
                }
                break;
            }
            case Tok::End:
                throw TidyError(src_.place(n.where) + ": " + shorten(n.type) +
                                (n.name.empty() ? "" : " '" + shorten(n.name) + "'") +
                                " is never closed: the file ends inside it");
            case Tok::Other: fail(t, "unexpected token inside " + shorten(n.type));
            }
        }
    }

    Numbers* kept(Node& n) const { return n.keeps_numbers ? &n.nums : nullptr; }
    void keep(size_t bytes) {
        if (budget_) budget_->take(bytes);
    }

    TokenSource& src_;
    Keep keep_;
    KeptBudget* budget_;
    std::deque<Token> ahead_;
};

}  // namespace

std::vector<Node> parse_objects(TokenSource& tokens, Keep keep, KeptBudget* budget) {
    return Parser(tokens, keep, budget).document();
}

void KeptBudget::exceeded() const {
    throw TidyError("what the file holds needs more than " + std::to_string(most_ >> 20) +
                    " MiB of memory to convert");
}

bool same_type(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string label(const Node& n) {
    return shorten(n.type) + (n.name.empty() ? "" : " '" + shorten(n.name) + "'");
}

std::string shorten(const std::string& name) {
    return name.size() <= 40 ? name : name.substr(0, 40) + "...";
}

}  // namespace tidy
