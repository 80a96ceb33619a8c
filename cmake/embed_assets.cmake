# The built web UI is compiled into the program, so the executable serves its
# pages without any files beside it. A small host tool writes the table; it is
# rerun whenever a file under the dist folder appears, changes or goes away.
add_executable(orvek_embed_gen ${PROJECT_SOURCE_DIR}/tools/embed_assets/embed_gen.cpp)
orvek_target_defaults(orvek_embed_gen)

function(orvek_embed_web_assets out_var)
  if(NOT EXISTS "${ORVEK_WEB_DIST}/index.html" OR NOT EXISTS "${ORVEK_WEB_DIST}/overlay.html")
    message(FATAL_ERROR "The web UI is not built (${ORVEK_WEB_DIST}/index.html is missing). "
                        "Run scripts/setup.sh, or `npm ci && npm run build` in web/.")
  endif()
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS "${ORVEK_WEB_DIST}/*")
  set(out "${CMAKE_BINARY_DIR}/generated/embedded_assets_table.cpp")
  add_custom_command(
    OUTPUT ${out}
    COMMAND orvek_embed_gen "${ORVEK_WEB_DIST}" "${out}"
    DEPENDS orvek_embed_gen ${dist_files}
    COMMENT "Embedding the web UI from ${ORVEK_WEB_DIST}"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
