// Placeholder until the library's first file lands.
namespace framework_placeholder {}
