# Warnings and sanitizers apply to our own targets only, never to the libraries we link.
function(orvek_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(ORVEK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(ORVEK_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  endif()
endfunction()

if(ORVEK_SANITIZE)
  add_link_options(-fsanitize=address,undefined)
endif()
