# Writes IN as a C++ raw string: qarvo::notifications::detail::page_script_template().
file(READ ${IN} content)
file(WRITE ${OUT} "#include <string_view>\nnamespace qarvo::notifications::detail {\nstd::string_view page_script_template() {\n  return R\"qarvojs(${content})qarvojs\";\n}\n}  // namespace qarvo::notifications::detail\n")
