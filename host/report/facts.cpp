/*
 * Gathers one run's results into the ImportFacts record that the summaries print from.
 * gather_facts takes the host's newest object, turns it into plain counts and values, adds the
 * fate of the file's faces, and then may ask find_left_out what the tidy step would import beyond
 * that. The order matters, because find_left_out judges by the object and face facts already
 * stored. Cheap signs are tested before the file is read again, as that can be slow for a large
 * one.
 */
#include "host/report/facts.h"

#include "files/files.h"
#include "host/report/image_facts.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unordered_map>

namespace standin {

namespace {

constexpr double DEGREES_PER_RADIAN = 180.0 / 3.14159265358979323846;

// The last `count` values the module set on a channel; none when it set fewer.
std::vector<double> last_values(const Surface& s, const char* name, size_t count) {
    // Values are kept in the order sent, so the end of the list holds the latest setting: after
    // 0.1 0.2 0.3 0.4 0.5 0.6, a count of 3 gives 0.4 0.5 0.6.
    auto it = s.floats.find(name);
    if (it == s.floats.end() || it->second.size() < count) return {};
    return std::vector<double>(it->second.end() - (std::ptrdiff_t)count, it->second.end());
}

// Nothing, rather than 0, when the module never set the value, so that the two can be told apart.
std::optional<double> one_value(const Surface& s, const char* name, double scale = 1) {
    std::vector<double> v = last_values(s, name, 1);
    if (v.empty()) return std::nullopt;
    return v[0] * scale;
}

// Whether `path` lies in `folder` or below it, once both are made absolute
// and their dot parts resolved.
bool lies_in(const std::filesystem::path& path, const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    std::filesystem::path base = std::filesystem::weakly_canonical(std::filesystem::u8path(folder), ec);
    if (ec) return false;
    // Expects `path` already resolved, as only the folder is resolved here. Comparing whole path
    // parts keeps /a/bc/x.png out of /a/b: the relative path is ../bc/x.png. An empty result means
    // no relative path exists, as between two drives.
    std::filesystem::path relative = path.lexically_relative(base);
    return !relative.empty() && *relative.begin() != "..";
}

// True only for an image path that could be resolved and that lies in neither folder; without a
// script file the answer is false.
bool from_outside(const Host& host, const std::string& image) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::u8path(image), ec);
    if (ec || host.script.file.empty()) return false;
    std::string x_folder =
        std::filesystem::absolute(std::filesystem::u8path(host.script.file), ec).parent_path().u8string();
    // no_images_dir wins over a named directory. The empty string it gives matches nothing in
    // lies_in, which leaves the X file's folder as the only one that counts.
    std::string images = host.script.no_images_dir ? std::string()
                         : host.script.images_dir.empty() ? default_images_dir()
                                                          : host.script.images_dir;
    return !lies_in(path, x_folder) && !lies_in(path, images);
}

// The object must have a layer, since layer() takes the first one; gather_facts checks this before
// calling.
ObjectFacts object_facts(const Host& host, const Object& o, const FaceCountAhead* ahead) {
    std::map<std::string, ImageFacts> missing = missing_images(host, o, ahead);
    ObjectFacts f;
    const Layer& layer = o.layer();
    f.name = o.name;
    f.points = layer.points.size();
    f.polygons = layer.polygons.size();
    // Counted by the name's one copy, so a polygon costs no string compare;
    // a run of polygons on one surface costs no lookup either.
    std::unordered_map<const std::string*, size_t> by_name;
    const std::string* last = nullptr;
    size_t run = 0;
    // For surfaces A A B A the loop stores 2 for A and 1 for B, each when the name changes, and
    // the last A is still in `run` at the end. Polygons on the default surface do not break a run.
    for (const Polygon& p : layer.polygons) {
        if (p.default_surface) {
            f.polygons_on_default++;
            continue;
        }
        const std::string* name = &p.surface.str();
        if (name != last) {
            if (run) by_name[last] += run;
            last = name;
            run = 0;
        }
        run++;
    }
    // Stores the final run. With no polygon on a named surface, `last` is still null, and the test
    // keeps that null from becoming a key that the next loop would dereference.
    if (run) by_name[last] += run;
    for (const auto& [name, count] : by_name) f.polygons_by_surface[*name] += count;
    for (const Surface& s : o.surfaces) {
        SurfaceFacts sf;
        sf.name = s.name;
        sf.color = last_values(s, "BaseColor", 3);
        sf.transparency = one_value(s, "Transparency");
        sf.glossiness = one_value(s, "Glossiness");
        // The value as set is noted before it is overwritten, so the report can show both. Each
        // colour component is tested by itself, so one colour can add up to three entries.
        auto into_range = [&](const char* what, double& v) {
            double in = unit_value(v);
            if (in != v) sf.out_of_range.push_back({what, v});
            v = in;
        };
        for (double& v : sf.color) into_range("colour", v);
        if (sf.transparency) into_range("transparency", *sf.transparency);
        // The module's angle is in radians: 0.5 becomes about 28.65 degrees.
        sf.smoothing_angle_degrees = one_value(s, "SmoothingAngle", DEGREES_PER_RADIAN);
        sf.color_map = s.color_vmap;
        for (const Texture& t : s.textures) {
            for (const TextureLayer& l : t.layers) {
                TextureFacts tf;
                tf.channel = t.channel;
                // f.images is a copy of o.images in the same order, so the index stays good in the
                // record; any other index leaves the field at -1.
                if (l.image >= 0 && (size_t)l.image < o.images.size()) tf.image = l.image;
                if (l.vmap_param_set) tf.uv_map = l.uv_map;
                // The reasons are kept by surface name, so all texture layers without an image on
                // one surface get the same one.
                auto m = missing.find(s.name);
                if (tf.image < 0 && m != missing.end()) {
                    tf.looked_for = m->second.looked_for;
                    tf.not_loaded = m->second.why;
                }
                sf.textures.push_back(tf);
            }
        }
        f.surfaces.push_back(sf);
    }
    for (const VertexMap& m : layer.vmaps)
        f.maps.push_back({m.type, m.name, m.dimension, m.point_of_value.size()});
    f.images = o.images;
    // Filled in step with f.images: entry i here speaks of image i there.
    for (const Image& im : o.images) f.image_from_outside.push_back(from_outside(host, im.path));
    return f;
}

// Whether a line starts a Mesh block, whatever its indent.
bool starts_mesh(const std::string& text, size_t begin, size_t end) {
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) begin++;
    // Five characters are needed because the one after "Mesh" decides: "Mesh {" counts, while
    // "MeshNormals {" has an N there and does not.
    if (end - begin < 5 || text.compare(begin, 4, "Mesh") != 0) return false;
    char next = text[begin + 4];
    return next == ' ' || next == '\t' || next == '{';
}

// A cheap sign of a Mesh after the one the module read: one in the file's
// last 64 KiB, where a later Mesh ends. A smaller file is read whole and
// needs two. It costs no full read of a large file.
bool more_meshes_likely(const std::string& path) {
    const std::uintmax_t window = 64 * 1024;
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(std::filesystem::path(path), ec);
    if (ec) return false;
    // Binary mode keeps stream offsets equal to file bytes, which the seek from the file's size
    // relies on.
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    bool whole = size <= window;
    if (!whole) in.seekg((std::streamoff)(size - window));
    std::string tail((size_t)std::min(size, window), '\0');
    in.read(&tail[0], (std::streamsize)tail.size());
    // Cuts off the zero bytes that a short read left unfilled.
    tail.resize((size_t)std::max<std::streamsize>(in.gcount(), 0));
    // Starting at the newline itself only adds an empty line, which is no Mesh. With no newline in
    // the window, the loop below does not run.
    size_t start = whole ? 0 : tail.find('\n');  // a partial first line is not looked at
    int meshes = 0;
    while (start != std::string::npos && start < tail.size()) {
        size_t end = tail.find('\n', start);
        if (end == std::string::npos) end = tail.size();
        if (starts_mesh(tail, start, end)) meshes++;
        start = end + 1;
    }
    // In a small file the Mesh the module read is in view as well, so one more makes two; in the
    // tail of a large one a single Mesh is enough.
    return meshes >= (whole ? 2 : 1);
}

// What the tidy step makes of the file, as --tidy would import it.
// Read a block at a time: the file may be as large as any input.
bool tidy_counts(const std::string& path, TidyReport* report, std::string* error) {
    return tidy_report_of(std::filesystem::u8path(path), report, error);
}

// Works in two steps: a sign from the run decides whether to tidy the file at all, and the tidy
// step's exact counts then decide whether there is something to report. No value means nothing to
// tell.
std::optional<LeftOut> find_left_out(const Host& host, const ImportFacts& facts) {
    const RunReport& run = facts.run;
    const std::string& file = host.script.file;
    LeftOut left;
    left.module_object = facts.object.has_value();
    if (facts.object) {
        left.module_points = facts.object->points;
        left.module_polygons = facts.object->polygons;
        // Where the host gave no mesh edit, the missing faces are not the module's doing, so the
        // count stays 0.
        if (facts.faces.known && !facts.faces.no_mesh_edit) left.faces_not_added = facts.faces.not_added();
    }
    // Only a sign that the module left something out is worth a second read.
    bool sign = false;
    // Without an object only a failed reading counts as a sign; a command the host refused says
    // nothing about the file. With an object, more_meshes_likely comes last because it opens the
    // file, and the tests before it cost nothing.
    if (!facts.object)
        sign = run.reader_checked && run.reader.opened && run.reader.status != 0;
    else
        sign = left.module_polygons == 0 || left.faces_not_added > 0 || more_meshes_likely(file);
    if (!sign) return std::nullopt;

    TidyReport tidy;
    std::string error;
    // A standard exception from the tidy step becomes its error text, so the facts already
    // gathered are not lost.
    try {
        left.tidy_reads_it = tidy_counts(file, &tidy, &error);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!left.tidy_reads_it) {
        // With an object made, the tidy step could do no better.
        if (left.module_object) return std::nullopt;
        left.tidy_error = error;
        return left;
    }
    left.meshes_in_file = (int64_t)tidy.meshes;
    left.tidy_points = tidy.vertices;
    left.tidy_polygons = tidy.faces;
    // The sign may have been only a guess from the file's tail. If the tidy step finds one Mesh
    // and the module added polygons and left out no face, nothing is reported.
    bool missing = !left.module_object || left.module_polygons == 0 || left.meshes_in_file > 1 ||
                   left.faces_not_added > 0;
    if (!missing) return std::nullopt;
    return left;
}

std::string count(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// An object with neither points nor polygons reads like no object: "none of them" for several
// Meshes, "none of it" for one. The closing --tidy counts are given only when the tidy step could
// read the file.
std::string LeftOut::text() const {
    if (!tidy_reads_it)
        return "the module reads none of the file, and the tidy step cannot read it either: " +
               tidy_error;
    std::string s = "the file holds " + count(meshes_in_file, "Mesh", "Meshes") + "; the module reads ";
    if (!module_object || (module_points == 0 && module_polygons == 0))
        s += meshes_in_file > 1 ? "none of them" : "none of it";
    else
        s += std::string(meshes_in_file > 1 ? "the first (" : "it (") +
             count((int64_t)module_points, "point", "points") + ", " +
             count((int64_t)module_polygons, "polygon", "polygons") + ")";
    if (faces_not_added > 0) s += ", leaving out " + count(faces_not_added, "face", "faces");
    return s + "; with --tidy: " + count((int64_t)tidy_points, "point", "points") + ", " +
           count((int64_t)tidy_polygons, "polygon", "polygons");
}

ImportFacts gather_facts(const Host& host, RunReport run, bool look_for_left_out) {
    ImportFacts facts;
    // `run` is moved from here, so everything below must use facts.run.
    facts.run = std::move(run);
    facts.messages = host.messages;
    // The count for the last run keeps an object left by an earlier run from being reported as
    // this one's. The layer test covers the later calls to layer().
    bool made = facts.run.made && host.objects_made_by_last_run > 0 && !host.objects.empty() &&
                !host.objects.back().layers.empty();
    if (made) {
        const Object& object = host.objects.back();
        facts.object = object_facts(host, object, facts.run.face_count);
        facts.faces = face_facts(host, object.layer(), facts.run.face_count);
    }
    // Asked only after a command that ran on the file as it is: a tidied input has been through
    // that step already.
    if (look_for_left_out && !facts.run.tidied && facts.run.problem.empty() && facts.run.command_ran &&
        !host.script.file.empty())
        facts.left_out = find_left_out(host, facts);
    return facts;
}

}  // namespace standin
