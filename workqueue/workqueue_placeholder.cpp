// Placeholder until the library's first file lands.
namespace workqueue_placeholder {}
