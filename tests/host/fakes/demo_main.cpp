// The host's demo program: the engine host with a stub game and fake neighbours.
#include "entrypoint/entrypoint_linux.h"
#include "fakes.h"

int main(int argc, char **argv)
{
    fakes_configure_from_env();
    fake_gpu_configure_from_env();
    return jx_main(argc, argv);
}
