# The table of the layer check's own test.
vrk_layer(low PATHS low)
vrk_layer(high PATHS high USES low)
vrk_layer(side PATHS side)
vrk_layer(top PATHS high/top.h USES high missing)
