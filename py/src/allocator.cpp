// The module's operator new and delete come from mimalloc. The linker's
// version script keeps them local to the module, so the interpreter and other
// extensions keep their own allocators.
#if KELVO_USE_MIMALLOC
#include <mimalloc-new-delete.h>
#endif
