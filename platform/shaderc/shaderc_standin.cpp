// GLSL to SPIR-V behind the 15 calls of the run-time shader compiler the Vulkan device loads by name:
// Debian ships its compiler library only as a tool's internals, so this small library stands in its
// place, over glslang for the front end and SPIRV-Tools' optimiser for the performance level. The
// names, values and meanings are the compiler's: GLSL source only, target Vulkan, kinds vertex (0),
// fragment (1) and compute (2), optimisation levels 0 (none) and 2 (performance), statuses 0 to 8.
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/optimizer.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#define SHADERC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// The values cross the C interface as plain ints, so they must not be renumbered.
enum Status : int {
    StatusSuccess = 0,
    StatusInvalidStage = 1,
    StatusCompilationError = 2,
    StatusInternalError = 3,
};

// Shared by all compilers, so that glslang's process-wide setup runs once even when several
// threads create their first compiler together. Releasing a compiler does not undo it.
std::once_flag s_process_initialised;
} // namespace

// The handle carries no state; shaderc_compile_into_spv only checks that it is not null.
struct shaderc_compiler {
    int unused = 0;
};

// These defaults match what shaderc_compile_into_spv uses when it gets null options.
struct shaderc_compile_options {
    bool debug_info = false;
    int optimization_level = 0;
};

// Owns the memory that the byte and message getters point into, so those pointers are valid only
// until shaderc_result_release.
struct shaderc_compilation_result {
    std::vector<uint32_t> words;
    std::string messages;
    size_t num_warnings = 0;
    int status = StatusSuccess;
};

SHADERC_EXPORT shaderc_compiler* shaderc_compiler_initialize()
{
    std::call_once(s_process_initialised, [] { glslang::InitializeProcess(); });
    return new shaderc_compiler();
}

SHADERC_EXPORT void shaderc_compiler_release(shaderc_compiler* compiler) { delete compiler; }

SHADERC_EXPORT shaderc_compile_options* shaderc_compile_options_initialize() { return new shaderc_compile_options(); }

SHADERC_EXPORT void shaderc_compile_options_release(shaderc_compile_options* options) { delete options; }

// GLSL (0) is the only source language.
SHADERC_EXPORT void shaderc_compile_options_set_source_language(shaderc_compile_options*, int) {}

SHADERC_EXPORT void shaderc_compile_options_set_generate_debug_info(shaderc_compile_options* options)
{
    options->debug_info = true;
}

SHADERC_EXPORT void shaderc_compile_options_set_optimization_level(shaderc_compile_options* options, int level)
{
    // Stored unchecked. Only 2 makes the compile step run the optimiser; any other value behaves
    // like 0.
    options->optimization_level = level;
}

// Vulkan (0) is the only target; version 0 is the default, Vulkan 1.0.
SHADERC_EXPORT void shaderc_compile_options_set_target_env(shaderc_compile_options*, int, uint32_t) {}

// Parses, links, generates SPIR-V and then optimises if asked, stopping at the first stage that
// reports failure. Failures are reported through the status and messages of the returned result,
// so the caller has a result to release in those cases too.
SHADERC_EXPORT shaderc_compilation_result* shaderc_compile_into_spv(const shaderc_compiler* compiler,
                                                                    const char* source_text, size_t source_text_size,
                                                                    int shader_kind, const char* input_file_name,
                                                                    const char* entry_point_name,
                                                                    const shaderc_compile_options* options)
{
    auto* result = new shaderc_compilation_result();
    if (!compiler) {
        result->status = StatusInternalError;
        result->messages = "no compiler";
        return result;
    }

    EShLanguage stage;
    switch (shader_kind) {
    case 0: stage = EShLangVertex; break;
    case 1: stage = EShLangFragment; break;
    case 2: stage = EShLangCompute; break;
    default:
        result->status = StatusInvalidStage;
        result->messages = "unsupported shader kind";
        return result;
    }

    const bool debug = options && options->debug_info;
    const int level = options ? options->optimization_level : 0;

    glslang::TShader shader(stage);
    const char* strings[] = {source_text};
    // With an explicit length the source needs no terminating null, but its size must fit in an
    // int.
    const int lengths[] = {static_cast<int>(source_text_size)};
    const char* names[] = {input_file_name ? input_file_name : "source"};
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
    // The first call names the entry point in the SPIR-V module, the second the function in the
    // source. Both get the same name, so nothing is renamed.
    shader.setEntryPoint(entry_point_name ? entry_point_name : "main");
    shader.setSourceEntryPoint(entry_point_name ? entry_point_name : "main");
    shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    const EShMessages messages =
        static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | (debug ? static_cast<int>(EShMsgDebugInfo) : 0));

    // Counts the occurrences of the upper-case marker in a log: a text holding "WARNING:" twice
    // gives 2. Searching again from p + 1 keeps the loop from finding the same marker forever.
    auto Warnings = [](const char* log) {
        size_t n = 0;
        for (const char* p = std::strstr(log, "WARNING:"); p; p = std::strstr(p + 1, "WARNING:"))
            n++;
        return n;
    };

    // This 100 is the GLSL version assumed for source without a #version line; a version stated in
    // the source takes precedence.
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
        result->status = StatusCompilationError;
        result->messages = std::string(shader.getInfoLog()) + shader.getInfoDebugLog();
        return result;
    }

    // The program refers to the shader without owning it. Being declared later, it is destroyed
    // first, as glslang requires.
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        result->status = StatusCompilationError;
        result->messages = std::string(program.getInfoLog()) + program.getInfoDebugLog();
        return result;
    }
    result->messages = shader.getInfoLog();
    // Counted before the generator's messages are appended below, which add one warning in total
    // however many there are.
    result->num_warnings = Warnings(result->messages.c_str());

    glslang::SpvOptions spv_options;
    spv_options.generateDebugInfo = debug;
    // Code generation leaves the module unoptimised, so that level alone decides whether the
    // passes below run.
    spv_options.disableOptimizer = true;
    spv_options.validate = false;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(stage), result->words, &logger, &spv_options);
    const std::string spv_messages = logger.getAllMessages();
    if (!spv_messages.empty()) {
        result->messages += spv_messages;
        result->num_warnings++;
    }

    if (level == 2) {
        spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_0);
        optimizer.RegisterPerformancePasses();
        std::vector<uint32_t> optimized;
        if (!optimizer.Run(result->words.data(), result->words.size(), &optimized)) {
            result->status = StatusInternalError;
            result->messages += "SPIR-V optimisation failed";
            // The unoptimised words are still here when the optimiser fails. Clearing them means
            // that a failed result has length 0.
            result->words.clear();
            return result;
        }
        result->words = std::move(optimized);
    }
    return result;
}

SHADERC_EXPORT void shaderc_result_release(shaderc_compilation_result* result) { delete result; }

SHADERC_EXPORT size_t shaderc_result_get_length(const shaderc_compilation_result* result)
{
    // The length is in bytes, not words: a module of 5 words reports 20.
    return result->words.size() * sizeof(uint32_t);
}

SHADERC_EXPORT size_t shaderc_result_get_num_warnings(const shaderc_compilation_result* result)
{
    return result->num_warnings;
}

SHADERC_EXPORT const char* shaderc_result_get_bytes(const shaderc_compilation_result* result)
{
    // For a result without words the pointer may be null, so check the status or the length before
    // reading.
    return reinterpret_cast<const char*>(result->words.data());
}

SHADERC_EXPORT const char* shaderc_result_get_error_message(const shaderc_compilation_result* result)
{
    // Not null even when there is nothing to report: the text is then empty. A successful result
    // can carry text too, since warnings are kept here.
    return result->messages.c_str();
}

SHADERC_EXPORT int shaderc_result_get_compilation_status(const shaderc_compilation_result* result)
{
    return result->status;
}
