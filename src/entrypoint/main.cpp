/*
 * Hands the arguments to jx_main and returns its result as exit status.
 */
#include "entrypoint/entrypoint_linux.h"

int main(int argc, char **argv)
{
    return jx_main(argc, argv);
}
