# Which package may include which, checked by CheckLayers.cmake; the build
# links each package of libvrk5120 with the ones it USES here.
#
# vrk_layer(<package> PATHS <folders>... [USES <packages>...])
#
# A package is a folder (or several); a file belongs to the package with
# the longest path that holds it. A package may include its own files,
# those of the packages it USES and everything those may include; the uses
# have no circle. Tests (any tests/ folder, which nothing outside it
# includes), tools/ and fuzz/ stand above every package and may include
# them all. A C or C++ file that belongs to no package fails the check: a
# new package is declared here first. Packages still to come may be
# declared before their folder exists.
#
# vrk_tool_roles(<role>...)
#
# The folders of tools/, one a role, in the order they stand on each other:
# a tool includes tools of its own role and of the roles before it.

# Headers shared by the whole package.
vrk_layer(vexa PATHS include)

# libvrk5120, from the porting layer at the bottom of the print road up to
# the driver interface.
vrk_layer(port PATHS core/port USES vexa)
vrk_layer(raster PATHS core/raster USES port)
vrk_layer(engine-base PATHS engine/base USES port)
vrk_layer(engine-resources PATHS engine/resources USES engine-base)
vrk_layer(engine-colour PATHS engine/colour USES engine-resources)
vrk_layer(engine-halftone PATHS engine/halftone USES engine-resources)
vrk_layer(engine PATHS engine USES engine-colour engine-halftone)
vrk_layer(band PATHS driver/band USES raster engine)
vrk_layer(job PATHS driver/job USES band)

# zutd.
vrk_layer(daemon PATHS daemon USES vexa)

# The support libraries and the programs on them.
vrk_layer(utils PATHS support/utils USES vexa)
vrk_layer(caps PATHS support/caps USES utils)
vrk_layer(adjust PATHS support/adjust USES utils)
vrk_layer(program-common PATHS programs/common USES utils)
vrk_layer(settings PATHS programs/settings USES program-common caps adjust)
vrk_layer(navi PATHS programs/navi USES program-common adjust)
vrk_layer(conntool PATHS programs/conntool USES program-common adjust)
vrk_layer(cupsfilter PATHS programs/cupsfilter USES program-common caps adjust)

# The scanner libraries stand alone.
vrk_layer(interp PATHS scanner/interp)
vrk_layer(imaging PATHS scanner/imaging)

# What stands around the deliverables: the build-time generators, simulated
# devices, hosts and test scaffolding, stand-ins for outside programs, the
# helpers shared by tests, tools and fuzz targets, benchmarks, the demo.
vrk_tool_roles(generators simulators hosts stand-ins testing benchmarks demo)
