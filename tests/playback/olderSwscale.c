/* FFmpeg's scaling library as a minor version older than the one the program
 * was built against says it is: the loader must take it as missing. Nothing
 * else of the library is here, since the loader asks the versions first. */
#include <libswscale/version.h>

#if LIBSWSCALE_VERSION_MINOR == 0
#error "no older minor version of libswscale to stand in for"
#endif

unsigned swscale_version(void) {
    return AV_VERSION_INT(LIBSWSCALE_VERSION_MAJOR, LIBSWSCALE_VERSION_MINOR - 1, LIBSWSCALE_VERSION_MICRO);
}
