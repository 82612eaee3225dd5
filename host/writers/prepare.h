// What the writers share: each surface's look, the corners' normals, the
// vertex maps' values by point.
#ifndef TAMRELIN_HOST_WRITERS_PREPARE_H
#define TAMRELIN_HOST_WRITERS_PREPARE_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/services/object_model.h"
#include "parallel/parallel.h"

namespace standin {

// A surface's values as the writers use them, with the values a fresh surface
// has where the module set none.
struct SurfaceLook {
    std::string name;
    bool is_default = false;  // stands for polygons on the host's default surface
    double color[3] = {200 / 255.0, 200 / 255.0, 200 / 255.0};
    double transparency = 0;
    double glossiness = 0.4;
    double smoothing_angle = 0;
    bool has_smoothing = false;
    int32_t image = -1;    // index into Object::images, -1 for none
    std::string uv_map;    // the UV map the image is projected through
    std::string color_map; // the RGBA map bound to the surface
};

// Arrays whose elements are all written before they are read: made without
// zeroing, so their pages are first touched by the threads that fill them.
template <typename T>
struct Unfilled : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = Unfilled<U>;
    };
    Unfilled() = default;
    template <typename U>
    Unfilled(const Unfilled<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
// One entry per surface the module made, then one per name the polygons use
// that no surface was made for and one for the host's default surface, in
// the order the polygons first name them, layer by layer; `polygon_look[i]`
// is polygon i's, the first layer's polygons first, then the next layer's.
struct Looks {
    std::vector<SurfaceLook> looks;
    std::vector<uint32_t, Unfilled<uint32_t>> polygon_look;  // fewer looks than polygons, which fit 32 bits
    // Layer l's polygons' looks begin at polygon_look[first_polygon[l]];
    // one more entry, the end of the last layer's.
    std::vector<size_t> first_polygon{0};
};
Looks surface_looks(const Object& object);

// What the writers that show alpha say when it would hide the object: every
// surface used fully transparent, or a colour map of (0, 0, 0, 0) everywhere.
std::vector<std::string> alpha_warnings(const Object& object, const Looks& looks);

// The fewest items a range of the writers' big loops takes: fewer cost more
// to hand out than they save.
constexpr size_t RANGE_FEWEST = 1 << 16;

// The least and greatest of each of `dim` components (at most four) over
// the items taken, in the order taken: of equal values the first stays, so
// 0 taken before -0 is the bound.
struct Bounds {
    size_t dim = 0;
    bool any = false;
    double lo[4] = {0, 0, 0, 0}, hi[4] = {0, 0, 0, 0};

    template <typename T>
    void take(const T* item) {
        for (size_t k = 0; k < dim; k++) {
            double v = item[k];
            if (!any || v < lo[k]) lo[k] = v;
            if (!any || v > hi[k]) hi[k] = v;
        }
        any = true;
    }
    // Those of items taken after these.
    void join(const Bounds& later) {
        if (!later.any) return;
        if (!any) {
            *this = later;
            return;
        }
        for (size_t k = 0; k < dim; k++) {
            if (later.lo[k] < lo[k]) lo[k] = later.lo[k];
            if (later.hi[k] > hi[k]) hi[k] = later.hi[k];
        }
    }
};

// Blocks that begin and end on cache lines of their own, for the small
// buffers a thread writes in its hot loop: from the common heap, the
// caller's scratch normals shared a line with the tables every thread reads,
// and the .glb of the 1M grid took 1.25x the CPU time on 15 threads
// whenever the output's name moved the heap that way.
template <typename T>
struct OwnLines {
    using value_type = T;
    static constexpr size_t LINE = 64;
    OwnLines() = default;
    template <typename U>
    OwnLines(const OwnLines<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > (SIZE_MAX - LINE) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(::operator new((n * sizeof(T) + LINE - 1) / LINE * LINE, std::align_val_t(LINE)));
    }
    void deallocate(T* p, size_t) noexcept { ::operator delete(p, std::align_val_t(LINE)); }
    template <typename U>
    bool operator==(const OwnLines<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const OwnLines<U>&) const {
        return false;
    }
};

// A normal for every corner of every polygon that has at least three corners
// on points that exist (none for the others), in the object's own frame:
// the unit normals of the polygons around the corner's point whose angle to
// this polygon's is within its surface's smoothing angle, averaged. Without
// a smoothing angle a polygon is flat. Worked out a polygon at a time, so a
// large mesh holds no array of the corners' normals, nor of the polygons'.
using Normal = std::array<double, 3>;
using NormalList = std::vector<Normal, OwnLines<Normal>>;
class CornerNormals {
public:
    CornerNormals(const Layer& layer, const Looks& looks);
    // The polygons' normals one caller worked out last, by polygon number
    // modulo their count: a polygon's neighbours are asked for again by the
    // polygons near it, which come soon after it on most meshes. No more
    // of them than the layer has polygons, so a small layer's are few.
    class Recent {
        friend class CornerNormals;
        static constexpr size_t MOST = 1 << 13;
        struct Slot {
            size_t polygon = SIZE_MAX;
            Normal normal;
        };
        explicit Recent(size_t polygons) {
            size_t n = 1;
            while (n < polygons && n < MOST) n *= 2;
            mask_ = n - 1;
            slots_.reset(new Slot[n]);
        }
        size_t mask_ = 0;
        std::unique_ptr<Slot[]> slots_;
    };
    Recent recent() const { return Recent(layer_.polygons.size()); }
    // Polygon i's normals, one a corner, in `out`; none when it is not drawn.
    // `recent` is the caller's own: one a thread.
    void of(size_t polygon, NormalList* out, Recent* recent) const;

private:
    const Layer& layer_;
    const Looks& looks_;
    Normal face(size_t polygon) const;  // its unit normal; none when it is not drawn
    const Normal& face(size_t polygon, Recent* recent) const;
    // Left unfilled when made and written on the threads, so the pages are
    // first touched there rather than zeroed on one thread beforehand.
    std::unique_ptr<uint8_t[]> drawn_;
    std::vector<double> limit_;     // each look's smallest cosine that smooths
    // The drawn polygons around point q: around_[start_[q]] up to start_[q + 1].
    std::vector<size_t> start_;
    std::unique_ptr<uint32_t[]> around_;
    // At a point with more polygons around it than comparing each with each
    // affords, the normal of each one there, worked out once: its slots
    // begin at first_slot in crowded_slot_, which names their normals.
    struct Crowded {
        size_t first_slot = 0;
        std::vector<Normal> normals;
    };
    std::unordered_map<uint32_t, Crowded> crowded_;
    std::vector<uint32_t> crowded_slot_;
    void smooth_crowded(uint32_t point, Crowded* crowded);
};

// For each point, which of the map's values is its own (the last where it
// has several); UINT32_MAX where it has none, or where the map has fewer than
// `dimension` numbers a value.
std::vector<uint32_t> value_of_points(const VertexMap* map, size_t point_count, int dimension);
// `dimension` floats per point: the map's value, or `fallback` where it has none.
std::vector<float> values_per_point(const VertexMap* map, size_t point_count, int dimension,
                                    const std::vector<float>& fallback);

}  // namespace standin

#endif
