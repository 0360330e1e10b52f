# The service origin must be https, or http for a loopback host only:
# the bearer token must never travel in the clear over a network. No user
# name or password in it either: the agent refuses such an address at run time.
function(vumo_check_base_url url)
  if(url MATCHES "^https://[^/?#@]+/?$")
    return()
  endif()
  if(url MATCHES "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?/?$")
    return()
  endif()
  message(FATAL_ERROR "VUMO_BASE_URL must be an https origin, or http on a loopback host: ${url}")
endfunction()
