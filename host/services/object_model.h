// The object a command builds, as the stand-in host keeps it.
#ifndef TAMRELIN_HOST_OBJECT_MODEL_H
#define TAMRELIN_HOST_OBJECT_MODEL_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/abi/host_abi.h"

namespace standin {

struct Point {
    double x = 0, y = 0, z = 0;
};

// Whether s holds exactly the C string c, without first measuring c: strcmp
// stops at c's end, and a NUL inside s (which c cannot hold) is no match.
inline bool same_text(const std::string& s, const char* c) {
    return std::strcmp(s.c_str(), c) == 0 && std::strlen(s.c_str()) == s.size();
}

// A surface or tag text as the object keeps it: one copy of each distinct
// text, shared by everything that names it, so a mesh of millions of polygons
// holds a pointer a polygon instead of a string.
class Name {
public:
    Name() : text_(&empty_text()) {}
    Name(std::string_view text) : text_(intern(text)) {}
    Name(const char* text) : text_(intern(text)) {}  // text is not null
    Name(const std::string& text) : text_(intern(text)) {}

    const std::string& str() const { return *text_; }
    operator const std::string&() const { return *text_; }
    const char* c_str() const { return text_->c_str(); }
    bool empty() const { return text_->empty(); }
    size_t size() const { return text_->size(); }

    friend bool operator==(const Name& a, const Name& b) { return a.text_ == b.text_; }
    friend bool operator!=(const Name& a, const Name& b) { return a.text_ != b.text_; }
    friend bool operator==(const Name& a, const char* b) { return same_text(*a.text_, b); }
    friend bool operator==(const Name& a, const std::string& b) { return *a.text_ == b; }
    friend bool operator!=(const Name& a, const char* b) { return !same_text(*a.text_, b); }
    friend bool operator!=(const Name& a, const std::string& b) { return *a.text_ != b; }
    friend std::ostream& operator<<(std::ostream& out, const Name& n) { return out << *n.text_; }

private:
    static const std::string& empty_text();
    static const std::string* intern(const char* text);
    static const std::string* intern(std::string_view text);
    const std::string* text_;
};

// A polygon's corners: up to four held in place, more in a block of their
// own, so a triangle or quad mesh costs no heap block a polygon.
class Corners {
public:
    using value_type = uint32_t;
    using const_iterator = const uint32_t*;
    using iterator = const uint32_t*;

    Corners() = default;
    Corners(std::initializer_list<uint32_t> list) { assign(list.begin(), list.end()); }
    Corners(const std::vector<uint32_t>& list) { assign(list.begin(), list.end()); }
    Corners(const Corners& o) { assign(o.begin(), o.end()); }
    Corners(Corners&& o) noexcept { take(o); }
    Corners& operator=(const Corners& o) {
        if (this != &o) assign(o.begin(), o.end());
        return *this;
    }
    Corners& operator=(Corners&& o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    ~Corners() { release(); }

    template <typename It>
    void assign(It first, It last) {
        size_t n = (size_t)std::distance(first, last);
        // Copied before the old corners go: the range may be this polygon's own.
        uint32_t few[4] = {};
        uint32_t* more = n > 4 ? new uint32_t[n] : nullptr;
        std::copy(first, last, more ? more : few);
        release();
        if (more) {
            set_more(more);
        } else {
            std::copy(few, few + 4, few_);
        }
        size_ = (uint32_t)n;
    }
    const uint32_t* data() const { return size_ > 4 ? more() : few_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint32_t* begin() const { return data(); }
    const uint32_t* end() const { return data() + size_; }
    uint32_t operator[](size_t i) const { return data()[i]; }
    bool operator==(const Corners& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }
    bool operator==(const std::vector<uint32_t>& o) const {
        return std::equal(begin(), end(), o.begin(), o.end());
    }

private:
    // Past four corners, few_ holds the pointer to their block: copied in
    // and out rather than kept as a pointer member, so a polygon is 32 bytes
    // rather than 40, which a mesh of millions of them feels.
    uint32_t* more() const {
        uint32_t* p;
        std::memcpy(&p, few_, sizeof p);
        return p;
    }
    void set_more(uint32_t* p) { std::memcpy(few_, &p, sizeof p); }
    void release() {
        if (size_ > 4) delete[] more();
        size_ = 0;
    }
    void take(Corners& o) {
        size_ = o.size_;
        std::copy(o.few_, o.few_ + 4, few_);
        o.size_ = 0;
    }

    uint32_t few_[4] = {};
    uint32_t size_ = 0;
};
static_assert(sizeof(uint32_t*) <= 4 * sizeof(uint32_t), "a block's pointer fits the four corners");

struct Polygon {
    Name surface;                  // "Default" when the module gave no surface name
    Corners points;                // indices into Layer::points
    bool default_surface = false;  // the module passed a null surface name
};

// Map and tag types the module does not send but whole scenes carry.
constexpr uint32_t ID_NORM = HOST_ID('N', 'O', 'R', 'M');
constexpr uint32_t ID_WGHT = HOST_ID('W', 'G', 'H', 'T');
constexpr uint32_t ID_PART = HOST_ID('P', 'A', 'R', 'T');

struct VertexMap {
    uint32_t type = 0;  // 'TXUV', 'RGBA', ...
    std::string name;
    int32_t dimension = 0;
    // One value per point that has one: point index, then `dimension` floats.
    std::vector<uint32_t> point_of_value;
    std::vector<float> values;
    // Empty for a map of points. Otherwise a map of polygon corners: each
    // value's polygon (an index into Layer::polygons) beside its point.
    std::vector<uint32_t> polygon_of_value;

    bool per_corner() const { return !polygon_of_value.empty(); }
};

// A tag set on polygons: kept beside the polygons rather than in each one,
// and one entry for a run of polygons given the same tag one after another,
// so a large mesh costs no memory a polygon for them.
struct PolygonTag {
    uint32_t polygon = 0;  // index into Layer::polygons of the run's first
    uint32_t type = 0;     // 'COLR', ...
    Name text;             // "" for none
    uint32_t count = 1;    // the run: polygon, polygon + 1, ...
};

struct Layer {
    int32_t number = 0;
    std::string name;
    int32_t parent = -1;  // the parent layer's number, -1 for none
    Point pivot;
    std::vector<Point> points;
    std::vector<Polygon> polygons;
    std::vector<PolygonTag> polygon_tags;  // in the order they were set, a run each
    std::vector<VertexMap> vmaps;
};

// The layer's vertex map of this type and name as an index; vmaps.size() when
// there is none.
inline size_t vmap_index(const Layer& layer, uint32_t type, std::string_view name) {
    for (size_t i = 0; i < layer.vmaps.size(); i++)
        if (layer.vmaps[i].type == type && layer.vmaps[i].name == name) return i;
    return layer.vmaps.size();
}

// The same map by address; null when there is none.
inline const VertexMap* find_vmap(const Layer& layer, uint32_t type, std::string_view name) {
    size_t i = vmap_index(layer, type, name);
    return i < layer.vmaps.size() ? &layer.vmaps[i] : nullptr;
}

// A four-character identifier (ID_TXUV ...) as its characters, '?' for any
// that does not print.
inline std::string id_chars(uint32_t id) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = (char)((id >> shift) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

struct TextureLayer {
    int32_t kind = 0;
    // Parameters as the module set them: integers by tag, the image and vmap by index.
    std::map<int32_t, int32_t> int_params;
    int32_t image = -1;              // index into Object::images, -1 for none
    bool image_param_set = false;    // parameter 9 seen, even with a null image
    std::string uv_map;              // name of the vertex map bound by parameter 10
    bool vmap_param_set = false;
};

struct Texture {
    std::string channel;
    std::vector<TextureLayer> layers;
};

// A colour or transparency as every output and summary carries it: within
// [0, 1], and 0 for what is not a number.
inline double unit_value(double v) { return v >= 0 ? std::min(v, 1.0) : 0.0; }

struct Surface {
    std::string object;
    std::string name;
    // Values set through the Surf_Set* commands while this surface was current,
    // by parameter name ("BaseColor", "Transparency", ...), in the order sent.
    std::map<std::string, std::vector<double>> floats;
    std::map<std::string, int32_t> ints;
    std::vector<Texture> textures;  // one per channel asked for with get_texture
    std::string color_vmap;
    uint32_t color_vmap_type = 0;
};

// An image the module asked the host to load.
struct Image {
    std::string path;       // the file that was read (or looked for)
    std::string requested;  // the name the module gave; differs from `path` in
                            // letter case or separators when found as Windows would
    int32_t width = 0, height = 0;
    std::string not_loaded;  // why it did not load: "not found", or the decoder's reason
};

struct Object {
    std::string name;
    std::vector<Layer> layers;
    std::vector<Surface> surfaces;
    std::vector<Image> images;
    std::vector<Image> unloaded_images;  // asked for but not loaded, each with why

    Layer& layer() { return layers.front(); }
    const Layer& layer() const { return layers.front(); }
    const Surface* find_surface(const std::string& name) const;
};

// Bytes that are not UTF-8 read as Latin-1, so names from any code page
// stay legible and the text stays valid.
std::string to_utf8(const std::string& text);

}  // namespace standin

#endif
