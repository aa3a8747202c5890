/* A compiler library that lacks one of the calls the Vulkan device resolves. */
#include <stddef.h>
/* Default visibility keeps these functions findable by name in the built library even when the
   build hides symbols by default. */
#define EXPORT __attribute__((visibility("default")))
EXPORT void* shaderc_compiler_initialize(void)
{
	/* The static's address is a non-null handle that outlives the call; nothing is allocated, so
	   the release function frees nothing. */
	static int c;
	return &c;
}
EXPORT void shaderc_compiler_release(void* c)
{
	(void)c;
}
EXPORT void* shaderc_compile_options_initialize(void)
{
	static int o;
	return &o;
}
EXPORT void shaderc_compile_options_release(void* o)
{
	(void)o;
}
EXPORT void shaderc_compile_options_set_source_language(void* o, int l)
{
	(void)o;
	(void)l;
}
EXPORT void shaderc_compile_options_set_generate_debug_info(void* o)
{
	(void)o;
}
EXPORT void shaderc_compile_options_set_optimization_level(void* o, int l)
{
	(void)o;
	(void)l;
}
EXPORT void shaderc_compile_options_set_target_env(void* o, int t, unsigned v)
{
	(void)o;
	(void)t;
	(void)v;
}
EXPORT void* shaderc_compile_into_spv(const void* c, const char* s, size_t n, int k, const char* f, const char* e, const void* o)
{
	(void)c;
	(void)s;
	(void)n;
	(void)k;
	(void)f;
	(void)e;
	(void)o;
	/* Every compile yields a null result whatever the input; the result functions below never
	   dereference their argument, so they accept it. */
	return NULL;
}
EXPORT void shaderc_result_release(void* r)
{
	(void)r;
}
EXPORT size_t shaderc_result_get_length(const void* r)
{
	(void)r;
	/* Zero matches the null pointer that shaderc_result_get_bytes returns. */
	return 0;
}
EXPORT size_t shaderc_result_get_num_warnings(const void* r)
{
	(void)r;
	return 0;
}
EXPORT const char* shaderc_result_get_bytes(const void* r)
{
	(void)r;
	return NULL;
}
EXPORT const char* shaderc_result_get_error_message(const void* r)
{
	(void)r;
	/* Unlike the bytes, this is a non-null literal, readable as a C string. */
	return "";
}
