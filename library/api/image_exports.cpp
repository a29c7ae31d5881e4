// Exports of the image files: the format for the next Write_Data_Files, and
// the files of the document now in the capture buffers.
#include "api/export_guard.h"
#include "api/library_state.h"
#include "image/image_files.h"
#include "tavrin_dll.h"

extern "C" TAVRIN_API int32_t Set_Image_Data_Format(const scan_fmt* format) {
    return tavrin::api::locked_guarded("Set_Image_Data_Format", 0, [&] {
        if (format == nullptr) {
            return 0;
        }
        auto& stored = tavrin::api::state().image.format;
        stored.file_type = format->file_type;
        stored.sides = format->sides;
        return tavrin::image::format_valid(stored) ? 1 : 0;
    });
}

extern "C" TAVRIN_API int32_t Write_Data_Files(const char* folder, const char* prefix, const char* number,
                                               const char* front_suffix, const char* back_suffix) {
    return tavrin::api::locked_guarded("Write_Data_Files", tavrin::image::nothing_written, [&] {
        auto& s = tavrin::api::state();
        const tavrin::image::captured_document document{s.commands.front_capture, s.commands.back_capture,
                                                        s.commands.captured_columns, s.commands.document_held,
                                                        s.commands.capture_generation};
        return tavrin::image::write_data_files(s.image, document, {folder, prefix, number, front_suffix, back_suffix});
    });
}
