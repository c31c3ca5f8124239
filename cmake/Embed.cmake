# teliv_embed(<target> <input> <namespace::function> [BROTLI])
# Adds a generated source to <target> that defines `std::string_view function()` returning the
# bytes of <input> (Brotli-compressed with BROTLI).
function(teliv_embed target input qualified)
  cmake_parse_arguments(EMB "BROTLI" "" "" ${ARGN})
  get_filename_component(abs ${input} ABSOLUTE)
  get_filename_component(stem ${input} NAME)
  string(MAKE_C_IDENTIFIER "${stem}" stem)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${stem}.cpp)
  set(flags)
  if(EMB_BROTLI)
    set(flags --brotli)
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND embed ${abs} ${out} ${qualified} ${flags}
    DEPENDS embed ${abs}
    COMMENT "Embedding ${stem}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
