orvanel_commands_link(store launch)
