// Placeholder until the library's first file lands.
namespace address_placeholder {}
