# Writes OUTPUT: a C++ source defining guestInitScriptTemplate() with the bytes of INPUT.
# Run with cmake -DINPUT=<script> -DOUTPUT=<file.cpp> -P embed_guest_script.cmake.

file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
       bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUT}; do not edit.\n"
     "#include \"pipeline/guest_script/guest_script.hpp\"\n\n"
     "namespace pelira {\n\n"
     "namespace {\n"
     "constexpr unsigned char kScript[] = {\n    ${bytes}};\n"
     "}  // namespace\n\n"
     "std::string_view guestInitScriptTemplate() {\n"
     "  return {reinterpret_cast<const char*>(kScript), sizeof kScript};\n"
     "}\n\n"
     "}  // namespace pelira\n")
# Only a changed script touches the source, so an unchanged one rebuilds nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
