# Writes OUTPUT: one C array per file of FILES ("name=path|..."), for the floor,
# which serves the boot page and its timing script from memory.
set(text "/* Generated: the boot page's files and the round trip's timing script. */\n")
string(REPLACE "|" ";" pairs "${FILES}")
foreach(pair ${pairs})
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "static const unsigned char ${name}[] = {${bytes}};\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
