// Surfaces, textures, images and the images directory.
#include <cstring>
#include <filesystem>

#include "files/files.h"
#include "host/services/host_state.h"
#include "host/image/image.h"
#include "platform/platform.h"

namespace standin {

namespace {

// Answers the module's calls for surfaces, their textures and layers, images and the images
// directory, and builds the results into the host's objects. The module holds opaque handles; each
// is an index into a table in the host's state, whose entry gives the positions of object,
// surface, texture and layer. Calls go down that chain: a surface is created for a named object, a
// texture asked of it, a layer added, and parameters set on the layer. Positions are kept instead
// of pointers because the vectors move their elements as they grow.
Surface* surface_of(Host& host, const Host::State::SurfaceRef& ref) {
    if (ref.object >= host.objects.size()) return nullptr;
    Object& object = host.objects[ref.object];
    return ref.surface < object.surfaces.size() ? &object.surfaces[ref.surface] : nullptr;
}

// A handle's entry in the host's table for its kind; false for a handle of
// another kind or one the host never gave.
template <typename Ref>
bool handle_ref(const void* handle, HandleKind kind, const std::vector<Ref>& table, Ref* ref) {
    // The kind sits in the top byte and the index plus one below it: the first surface is kind 2
    // with low part 1, index 0. A null handle has kind 0, which no HandleKind uses, so it is
    // refused here.
    size_t index = 0;
    if (!handle_index(handle, kind, &index) || index >= table.size()) return false;
    *ref = table[index];
    return true;
}

bool surface_ref(Host& host, const void* handle, Host::State::SurfaceRef* ref) {
    return handle_ref(handle, HandleKind::Surface, host.state->surface_handles, ref);
}

// The pointer leads into nested vectors, so it is good only until one of them grows; use it within
// the call. object_index is written on success only.
TextureLayer* layer_of(Host& host, const void* handle, size_t* object_index) {
    size_t index = 0;
    if (!handle_index(handle, HandleKind::Layer, &index) ||
        index >= host.state->layer_handles.size())
        return nullptr;
    const Host::State::LayerRef& ref = host.state->layer_handles[index];
    Surface* surface = surface_of(host, {ref.object, ref.surface});
    if (!surface) return nullptr;
    *object_index = ref.object;
    // Texture and layer are not checked again: the entry was made when they were appended, and
    // nothing here removes any.
    return &surface->textures[ref.texture].layers[ref.layer];
}

// The latest object of that name: the module names the object it just made.
bool object_named(Host& host, const char* name, size_t* index) {
    if (!name) return false;
    // Counts down from the newest. The test comes before the decrement, so three objects are
    // visited as 2, 1, 0, and an empty list ends at once without wrapping below zero.
    for (size_t i = host.objects.size(); i-- > 0;) {
        if (host.objects[i].name == name) {
            *index = i;
            return true;
        }
    }
    return false;
}

void* surface_create(const char* object_name, const char* surface_name) {
    Host* host = Host::active();
    if (!host) return nullptr;
    host->record("Surface.create(" + quote(object_name) + ", " + quote(surface_name) + ")");
    size_t object_index = 0;
    // The refusal comes before the lookup of known surfaces, so no_surface also holds back one
    // that exists already.
    if (host->script.no_surface || !surface_name || !object_named(*host, object_name, &object_index))
        return nullptr;
    Host::State& state = *host->state;
    // One surface per (object, name): asking again gives the same one.
    auto known = state.surface_handle_by_name.find({object_index, surface_name});
    if (known != state.surface_handle_by_name.end())
        return make_handle(HandleKind::Surface, known->second);
    Object& object = host->objects[object_index];
    Surface surface;
    surface.object = object.name;
    surface.name = surface_name;
    object.surfaces.push_back(std::move(surface));
    // The object's vector grows first, so size() - 1 is the new surface's position. The entry's
    // own position in surface_handles is in turn what the name map and the handle carry.
    state.surface_handles.push_back({object_index, object.surfaces.size() - 1});
    state.surface_handle_by_name[{object_index, surface_name}] = state.surface_handles.size() - 1;
    return make_handle(HandleKind::Surface, state.surface_handles.size() - 1);
}

// By default a channel has a texture only when its integer was set and is not 0; a channel that
// was never set counts the same as 0.
bool channel_has_texture(const Host& host, const Surface& surface, const std::string& channel) {
    switch (host.script.texture_answer) {
        case Script::TextureAnswer::Always: return true;
        case Script::TextureAnswer::Never: return false;
        case Script::TextureAnswer::WhenChannelSet: break;
    }
    auto it = surface.ints.find(channel);
    return it != surface.ints.end() && it->second != 0;
}

void* surface_get_texture(void* surface_handle, const char* channel) {
    Host* host = Host::active();
    if (!host) return nullptr;
    host->record("Surface.get_texture(" + handle_text(surface_handle) + ", " + quote(channel) + ")");
    Host::State::SurfaceRef ref{};
    if (!channel || !surface_ref(*host, surface_handle, &ref)) return nullptr;
    Surface* surface = surface_of(*host, ref);
    if (!surface || !channel_has_texture(*host, *surface, channel)) return nullptr;
    Host::State& state = *host->state;
    size_t texture_index = 0;
    // Stops at the texture of this channel or at the end. The end index is also where the push
    // below puts a new one, so texture_index is right in both cases.
    while (texture_index < surface->textures.size() &&
           surface->textures[texture_index].channel != channel)
        texture_index++;
    if (texture_index == surface->textures.size()) {
        Texture texture;
        texture.channel = channel;
        surface->textures.push_back(std::move(texture));
    }
    // The table's size is offered as the new handle index and used only if the texture has none
    // yet. With two entries, a fresh texture gets 2 and the push makes it entry 2; a known one
    // keeps its old index and nothing is pushed. The module thus gets the same handle each time.
    auto [known, fresh] =
        state.texture_handle_of.try_emplace({ref.object, ref.surface, texture_index}, state.texture_handles.size());
    if (fresh) state.texture_handles.push_back({ref.object, ref.surface, texture_index});
    return make_handle(HandleKind::Texture, known->second);
}

void surface_set_color_vmap(void* surface_handle, const char* map_name, uint32_t map_type) {
    Host* host = Host::active();
    if (!host) return;
    host->record("Surface.set_color_vmap(" + handle_text(surface_handle) + ", " + quote(map_name) +
                 ", " + id_text(map_type) + ")");
    Host::State::SurfaceRef ref{};
    // A null name leaves the surface's earlier map in place; it does not clear it.
    if (!map_name || !surface_ref(*host, surface_handle, &ref)) return;
    if (Surface* surface = surface_of(*host, ref)) {
        surface->color_vmap = map_name;
        surface->color_vmap_type = map_type;
    }
}

bool texture_ref(Host& host, const void* handle, Host::State::TextureRef* ref) {
    return handle_ref(handle, HandleKind::Texture, host.state->texture_handles, ref);
}

// Each call appends another layer and gives it a new handle, also for a kind the texture already
// has.
void* texture_add_layer(void* texture_handle, int32_t kind) {
    Host* host = Host::active();
    if (!host) return nullptr;
    host->record("Texture.add_layer(" + handle_text(texture_handle) + ", " + std::to_string(kind) + ")");
    Host::State::TextureRef ref{};
    if (host->script.no_layer || !texture_ref(*host, texture_handle, &ref)) return nullptr;
    Surface* surface = surface_of(*host, {ref.object, ref.surface});
    if (!surface) return nullptr;
    std::vector<TextureLayer>& layers = surface->textures[ref.texture].layers;
    TextureLayer layer;
    layer.kind = kind;
    layers.push_back(layer);
    Host::State& state = *host->state;
    state.layer_handles.push_back({ref.object, ref.surface, ref.texture, layers.size() - 1});
    // Remembers the handle of the first layer, so that texture_first_layer can give the very
    // handle the module got from add_layer.
    if (layers.size() == 1)
        state.first_layer_handle_of.try_emplace({ref.object, ref.surface, ref.texture},
                                                state.layer_handles.size() - 1);
    return make_handle(HandleKind::Layer, state.layer_handles.size() - 1);
}

// Only looks up: a texture without layers gives null, and none is made for it.
void* texture_first_layer(void* texture_handle) {
    Host* host = Host::active();
    if (!host) return nullptr;
    host->record("Texture.first_layer(" + handle_text(texture_handle) + ")");
    Host::State::TextureRef ref{};
    if (!texture_ref(*host, texture_handle, &ref)) return nullptr;
    const auto& first = host->state->first_layer_handle_of;
    auto known = first.find({ref.object, ref.surface, ref.texture});
    return known == first.end() ? nullptr : make_handle(HandleKind::Layer, known->second);
}

// The image a handle names, copied into `object` when it was loaded for another.
int32_t image_in_object(Host& host, const void* handle, size_t object) {
    size_t index = 0;
    // -1 stands for no image, which a null handle gives too.
    if (!handle_index(handle, HandleKind::Image, &index) || index >= host.state->image_handles.size())
        return -1;
    // The reference stays good over the push below, which grows an object's images and not this
    // table.
    const Host::State::ImageRef& ref = host.state->image_handles[index];
    if (ref.object == object) return (int32_t)ref.image;
    std::vector<Image>& images = host.objects[object].images;
    // The source belongs to another object, as the test above made sure, so growing this vector
    // cannot move the image being copied.
    images.push_back(host.objects[ref.object].images[ref.image]);
    // A layer names its image by position in its own object, hence the position of the copy and
    // not that of the original.
    return (int32_t)images.size() - 1;
}

// The value points at a handle for an image or a vertex map, and at a 32-bit integer for other
// tags. Gives 1 when the parameter was stored, 0 without an active host, a known layer or a value.
int32_t texture_set_param(void* layer_handle, int32_t tag, void* value) {
    Host* host = Host::active();
    if (!host) return 0;
    // The value is read during the call, as the module hands a location.
    std::string shown = "null";
    if (value) {
        // The tag has to be looked at before reading: a handle is as wide as a pointer, the other
        // values are four bytes.
        if (tag == TEXTURE_PARAM_IMAGE || tag == TEXTURE_PARAM_VMAP)
            shown = handle_text(*(void**)value);
        else
            shown = std::to_string(*(int32_t*)value);
    }
    host->record("Texture.set_param(" + handle_text(layer_handle) + ", " + std::to_string(tag) + ", " +
                 shown + ")");
    size_t object = 0;
    TextureLayer* layer = layer_of(*host, layer_handle, &object);
    if (!layer || !value) return 0;
    switch (tag) {
        case TEXTURE_PARAM_IMAGE:
            // Tells a layer whose image was set to none, which also holds -1, from one whose image
            // was never set.
            layer->image_param_set = true;
            layer->image = image_in_object(*host, *(void**)value, object);
            return 1;
        case TEXTURE_PARAM_VMAP: {
            layer->vmap_param_set = true;
            const VertexMap* vmap = vmap_of_handle(*host, *(void**)value);
            // The name is copied, so the layer does not depend on the map staying where it is. A
            // handle that names no map leaves the name empty.
            layer->uv_map = vmap ? vmap->name : "";
            return 1;
        }
        default:
            // Every other parameter this host knows is a 32-bit integer.
            layer->int_params[tag] = *(int32_t*)value;
            return 1;
    }
}

// Loads into the newest object and gives null if there is none. The file is really read and
// decoded, but only its size is kept; the pixels go when the call ends.
void* image_load(const char* path) {
    Host* host = Host::active();
    if (!host) return nullptr;
    host->record("ImageList.load(" + quote(path) + ")");
    Object* object = host->current_object();
    if (host->script.no_image || !path || !object) return nullptr;
    Image image;
    image.requested = path;
    image.path = path;
    // Found as Windows would find it, as the module's own test found it.
    std::vector<char> found(strlen(path) + 1);
    std::string bytes;
    Pixels pixels;
    Host::State& state = *host->state;
    // Cannot wrap: current_object gave an object, so the list is not empty.
    size_t object_index = host->objects.size() - 1;
    // Made at the first load and kept in the state, so later loads use the same lists.
    if (!state.folder_lists) state.folder_lists.reset(platform_folder_lists_new());
    if (!platform_find_file_listed(state.folder_lists.get(), path, found.data(), (int32_t)found.size())) {
        image.not_loaded = "not found";
    } else {
        image.path = found.data();
        // The same file loaded again is the same image, read once.
        auto known = state.image_handle_of.find({object_index, image.path});
        // Looked up by the path found, not the one asked for, so two spellings that lead to one
        // file share a handle. The image then keeps the first spelling as its requested path.
        if (known != state.image_handle_of.end()) return make_handle(HandleKind::Image, known->second);
        // Decoding is tried only after a successful read, so the reason noted is that of the first
        // step to fail.
        if (std::string why; !tool_files::read_whole_file(image.path, &bytes, &why))
            image.not_loaded = "found but could not be read: " + why;
        else if (std::string why; !decode_image(bytes, &pixels, &why))
            image.not_loaded = "found but could not be decoded: " + why;
    }
    // The failure is kept with its reason on the object, while the module just gets null. It has
    // no entry in image_handle_of, so asking again tries the file again and adds another record.
    if (!image.not_loaded.empty()) {
        object->unloaded_images.push_back(image);
        return nullptr;
    }
    image.width = pixels.width;
    image.height = pixels.height;
    object->images.push_back(image);
    state.image_handles.push_back({object_index, object->images.size() - 1});
    state.image_handle_of[{object_index, image.path}] = state.image_handles.size() - 1;
    return make_handle(HandleKind::Image, state.image_handles.size() - 1);
}

const char* dir_info(const char* kind) {
    Host* host = Host::active();
    if (!host) return nullptr;
    host->record("DirInfo(" + quote(kind) + ")");
    // The kind must match exactly, upper and lower case included.
    if (!kind || strcmp(kind, "Images") != 0 || host->script.no_images_dir) return nullptr;
    // Held in the state because the module gets a bare pointer: the text must outlive this call.
    // The next answered call replaces it.
    host->state->images_dir_text =
        host->script.images_dir.empty() ? default_images_dir() : host->script.images_dir;
    return host->state->images_dir_text.c_str();
}

// Starts from an empty table, so an entry not assigned here is null.
SurfaceService make_surfaces() {
    SurfaceService s{};
    s.create = surface_create;
    s.get_texture = surface_get_texture;
    s.set_color_vmap = surface_set_color_vmap;
    return s;
}

TextureService make_textures() {
    TextureService t{};
    t.first_layer = texture_first_layer;
    t.add_layer = texture_add_layer;
    t.set_param = texture_set_param;
    return t;
}

// These tables are shared by all hosts, unlike the panel's. Their functions look up the active
// host on each call, so without one they give null or 0, or do nothing.
SurfaceService g_surfaces = make_surfaces();
TextureService g_textures = make_textures();
ImageListService g_images = {{}, image_load};

}  // namespace

std::string default_images_dir() {
    // The error code keeps a failure from throwing; the path is then empty and the result is the
    // relative "Images".
    std::error_code ec;
    std::filesystem::path here = std::filesystem::current_path(ec);
    return (here / "Images").u8string();
}

SurfaceService* surface_service() { return &g_surfaces; }
TextureService* texture_service() { return &g_textures; }
ImageListService* image_list_service() { return &g_images; }
// Gives the function itself, where the others give a table.
DirInfoFunc dir_info_function() { return dir_info; }

}  // namespace standin
