# Layers the build enforces. A library publishes only its own folder, through an include root of
# its own in the build tree that holds that folder alone: a target sees the folders of the
# libraries it links, so a source that includes a header of a layer above it does not compile.
#
#   tesel_publish_folder(target folder)   e.g. tesel_publish_folder(tesel_engine engine)

function(tesel_publish_folder target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  set(link ${root}/${folder})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
