// The simulated panel's answer carries a tag's colour, as a panel's does: not a colour of the client.
tag["color"] = "#6b7280";
