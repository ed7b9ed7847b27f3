/*
 * Gives the updater's endpoint and public key, both fixed when the executable is built.
 */
#include "shell/context.hpp"

namespace orvanel::shell {

UpdaterSettings updater_settings() { return {ORVANEL_UPDATE_ENDPOINT, ORVANEL_UPDATE_PUBKEY}; }

}  // namespace orvanel::shell
