# Merges the compiled server classes and the library jars into one runnable jar.
# Run with cmake -P and -D JAR_TOOL= STAGE= CLASSES= LIBS= (;-list) MAIN_CLASS= OUTPUT=
foreach(var JAR_TOOL STAGE CLASSES LIBS MAIN_CLASS OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "fatjar.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
foreach(lib IN LISTS LIBS)
  execute_process(COMMAND "${JAR_TOOL}" xf "${lib}" WORKING_DIRECTORY "${STAGE}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${lib}")
  endif()
  # Each library's manifest and service files would clash; ours are written below.
  file(REMOVE_RECURSE "${STAGE}/META-INF")
endforeach()
file(COPY "${CLASSES}/" DESTINATION "${STAGE}")

# kxml2 names two XML pull parser factories; the theme reader needs KXmlParser.
file(WRITE "${STAGE}/META-INF/services/org.xmlpull.v1.XmlPullParserFactory" "org.kxml2.io.KXmlParser\n")

get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
set(tmp "${OUTPUT}.tmp")
file(REMOVE "${tmp}")
execute_process(COMMAND "${JAR_TOOL}" --create --file "${tmp}" --main-class "${MAIN_CLASS}" -C "${STAGE}" .
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "jar failed")
endif()
file(RENAME "${tmp}" "${OUTPUT}")
