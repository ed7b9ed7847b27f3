orvanel_commands_link(sse websocket)
