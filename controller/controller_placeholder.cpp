// Placeholder until the library's first file lands.
namespace controller_placeholder {}
