// Placeholder so that the library has a source until the layer lands.
namespace tavorncore_mail_placeholder {}
