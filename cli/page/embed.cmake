# Joins the page of `kelm html` and writes it as C++ source: page.html with
# page.css and page.js put in for the lines /*@style@*/ and /*@script@*/,
# split at @data@, where the program writes the tree.  Run as
#   cmake -DPAGE_DIR=... -DOUTPUT=... -P embed.cmake
# The style and the script are checked for what would end their element
# early, since the page inlines them.
foreach(_part html css js)
  file(READ "${PAGE_DIR}/page.${_part}" _${_part})
endforeach()
string(TOLOWER "${_js}" _js_lower)
string(TOLOWER "${_css}" _css_lower)
if(_js_lower MATCHES "</script" OR _js_lower MATCHES "<!--")
  message(FATAL_ERROR "page.js holds '</script' or '<!--', which would end or confuse its inline <script>")
endif()
if(_css_lower MATCHES "</style")
  message(FATAL_ERROR "page.css holds '</style', which would end its inline <style>")
endif()
foreach(_marker "/*@style@*/" "/*@script@*/" "@data@")
  string(FIND "${_html}" "${_marker}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "page.html lacks the marker ${_marker}")
  endif()
endforeach()
string(REPLACE "/*@style@*/" "${_css}" _html "${_html}")
string(REPLACE "/*@script@*/" "${_js}" _html "${_html}")
string(FIND "${_html}" "@data@" _at)
string(SUBSTRING "${_html}" 0 ${_at} _before)
math(EXPR _after_start "${_at} + 6")
string(SUBSTRING "${_html}" ${_after_start} -1 _after)

# As byte arrays: no escaping, no limit on the length of a literal.
function(_bytes text out)
  file(WRITE "${OUTPUT}.part" "${text}")
  file(READ "${OUTPUT}.part" _hex HEX)
  file(REMOVE "${OUTPUT}.part")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _hex "${_hex}")
  string(REGEX REPLACE "(('\\\\x..',){16})" "\\1\n" _hex "${_hex}")
  set(${out} "${_hex}" PARENT_SCOPE)
endfunction()
_bytes("${_before}" _before_bytes)
_bytes("${_after}" _after_bytes)
file(WRITE "${OUTPUT}.new"
  "// Made by cli/page/embed.cmake from cli/page/; do not edit.\n"
  "#include \"HtmlPage.h\"\n\n"
  "namespace kelm {\n\nnamespace {\n"
  "const char before[] = {\n${_before_bytes}};\n"
  "const char after[] = {\n${_after_bytes}};\n"
  "}  // namespace\n\n"
  "std::string_view htmlPageBefore() { return std::string_view(before, sizeof before); }\n"
  "std::string_view htmlPageAfter() { return std::string_view(after, sizeof after); }\n\n"
  "}  // namespace kelm\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
