orvanel_commands_link(grpc)
