// The glTF library's implementation, compiled once. Images are handled by the
// writer itself, so the library's own image code stays out.
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
