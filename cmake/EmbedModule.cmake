# Writes the assembly that pulls a built module into the executable:
#   cmake -DMODULE=<path of the .so> -DOUT=<.S file> -P EmbedModule.cmake
# Written on every build of the module, so the object is assembled anew.
configure_file(${CMAKE_CURRENT_LIST_DIR}/BridgeModule.S.in ${OUT} @ONLY)
file(TOUCH ${OUT})
