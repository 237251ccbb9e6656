# Writes IN as a C++ raw string: the shell's bridge_script().
file(READ ${IN} content)
file(WRITE ${OUT} "#include <string_view>\nnamespace qarvo::shell {\nstd::string_view bridge_script() {\n  return R\"qarvojs(${content})qarvojs\";\n}\n}  // namespace qarvo::shell\n")
