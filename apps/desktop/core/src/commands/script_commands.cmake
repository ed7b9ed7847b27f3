orvanel_commands_link(scripting resolve vars)
