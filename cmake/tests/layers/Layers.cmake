# The table of the layer check's own test.
vrk_layer(low PATHS low)
vrk_layer(high PATHS high USES low)
vrk_layer(side PATHS side)
vrk_layer(units PATHS units)
vrk_layer(top PATHS high/top.h USES high missing)
# Two packages still to come that would stand on each other.
vrk_layer(loop-a PATHS loop-a USES loop-b)
vrk_layer(loop-b PATHS loop-b USES loop-a)
vrk_tool_roles(early late)
