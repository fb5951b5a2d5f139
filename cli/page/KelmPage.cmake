# kelm_html_page(OUTPUT): the rule that joins page.html, page.css and
# page.js into the C++ source OUTPUT (see embed.cmake).  Shared by kelm's
# own build and the install test's build of kelm from its sources.
set(KELM_PAGE_DIR "${CMAKE_CURRENT_LIST_DIR}")
function(kelm_html_page output)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${KELM_PAGE_DIR} -DOUTPUT=${output} -P ${KELM_PAGE_DIR}/embed.cmake
    DEPENDS ${KELM_PAGE_DIR}/page.html ${KELM_PAGE_DIR}/page.css ${KELM_PAGE_DIR}/page.js ${KELM_PAGE_DIR}/embed.cmake
    COMMENT "Joining the page of kelm html"
    VERBATIM)
endfunction()
