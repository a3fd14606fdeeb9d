// The package's native code lives in the folders that src/Makevars.in lists:
// the engine (common, utility, data, tree, forest) and its R binding
// (binding), where the library registers itself with R.
namespace quillmoor {
// Version of the native library, for diagnostics.
extern const char* const native_library_version;
const char* const native_library_version = "0.1.0";
}  // namespace quillmoor
