// The still jobs of the runner: a photo stitched offscreen into a JPEG, and
// a raw DNG stitched on the CPU into a new DNG. Both run wholly on the
// runner's thread and report only their end (the DNG job also 0.5 once).
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <glm/glm.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "DuzaZiruvizoLib/SeamlessBlender/SeamlessBlender.h"
#include "DuzaZiruvizoLib/offset_convert.h"
#include "Core/GLSerial.h"
#include "Gfx/OffscreenEnv.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/RenderModel/CompositeRenderModel.h"
#include "QELRender/RenderModel/PlaneRenderModel.h"
#include "QELRender/Renderer/OffscreenRender.h"
#include "QELRender/Source/ImageAssetSource.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "extra_info/serializer/metadata.h"
#include "knife/knifebase/file_util.h"
#include "llog/llog.h"
#include "models/export_working_file.h"
#include "models/persistent_export_param.h"
#include "models/runnable_exporter.h"
#include "project/model/stabilizer_factory.h"
#include "utilities/image_metadata.h"
#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"
#include "utilities/rawdng/dng_file.h"

namespace zelvo {

namespace {

// Trailer metadata and gyro, and EXIF.
constexpr int kStillMetadataOption = 0x11d;

// The trailer's "trigger_source": little-endian, at most its first 4 bytes.
int TriggerSourceOf(qelrender::Asset& asset) {
  if (!asset.HasMetadata(extra_info::metadata::kTriggerSource, qelrender::EXTRA_METADATA)) return -1;
  const extra_info::MetadataValue* value = asset.GetExtraMetadata(extra_info::metadata::kTriggerSource);
  uint32_t v = 0;
  for (uint64_t i = 0; i < value->size() && i < 4; i++) v |= uint32_t(value->data()[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

// The equirectangular type of each eye of a 180-degree 3D still by its
// layout: half for the horizontal pairs, full for the others; -1 for none.
int StereoEquirectType(unsigned layout) {
  if (layout & (kLayoutHorizontalLR | kLayoutHorizontalRL)) return qelrender::EQUIRECTANGULAR_HALF;
  if (layout & (kLayoutVerticalLR | kLayoutVerticalRL | kLayout360LR | kLayout360RL)) {
    return qelrender::EQUIRECTANGULAR_FULL;
  }
  return -1;
}

struct RawLayout {
  int conversion;  // offset conversion kind, -1 none
  int rawType;     // tav::RAWTYPE, -1 the blender's default
};

RawLayout RawLayoutOf(CameraType camera) {
  switch (camera) {
    case PimlaS:
      return {15, tav::RAW_RGGB};
    case Yenda:
      return {3, tav::RAW_RGGB};
    case YendaX:
      return {13, tav::RAW_GRBG};
    default:
      return {-1, -1};
  }
}

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to the encoder with the library's message.
struct JpegEncoder {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  std::jmp_buf escape;
  char message[JMSG_LENGTH_MAX] = {};
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* encoder = static_cast<JpegEncoder*>(cinfo->client_data);
  (*cinfo->err->format_message)(cinfo, encoder->message);
  std::longjmp(encoder->escape, 1);
}

// Encodes RGBA rows as they lie in the frame (libjpeg-turbo reads RGBX
// directly), so the picture is never copied into a converted image. The
// settings are the library defaults with baseline tables, as OpenCV writes.
// No object with a destructor may live here across the jump.
bool EncodeRgbaJpeg(std::FILE* file, const uint8_t* pixels, int width, int height, int rowBytes,
                    int quality, std::string& error) {
  JpegEncoder encoder;
  encoder.cinfo.err = jpeg_std_error(&encoder.errors);
  encoder.errors.error_exit = JpegErrorExit;
  encoder.cinfo.client_data = &encoder;
  if (setjmp(encoder.escape) != 0) {
    error = encoder.message;
    jpeg_destroy_compress(&encoder.cinfo);
    return false;
  }
  jpeg_create_compress(&encoder.cinfo);
  jpeg_stdio_dest(&encoder.cinfo, file);
  encoder.cinfo.image_width = static_cast<JDIMENSION>(width);
  encoder.cinfo.image_height = static_cast<JDIMENSION>(height);
  encoder.cinfo.input_components = 4;
  encoder.cinfo.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&encoder.cinfo);
  jpeg_set_quality(&encoder.cinfo, quality, TRUE);
  jpeg_start_compress(&encoder.cinfo, TRUE);
  while (encoder.cinfo.next_scanline < encoder.cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(encoder.cinfo.next_scanline) * rowBytes);
    jpeg_write_scanlines(&encoder.cinfo, &row, 1);
  }
  jpeg_finish_compress(&encoder.cinfo);
  jpeg_destroy_compress(&encoder.cinfo);
  return true;
}

// A JPEG file of the RGBA rows. A write that fails after the file was
// opened (a full disk) removes what it wrote, unless the path is no regular
// file of its own (a device, a link).
bool WriteRgbaJpeg(const std::string& path, const uint8_t* pixels, int width, int height, int rowBytes,
                   int quality, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info;
  const bool ownFile = ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  bool written = EncodeRgbaJpeg(file, pixels, width, height, rowBytes, quality, error);
  if (std::fclose(file) != 0 && written) {
    error = std::strerror(errno);
    written = false;
  }
  if (!written && ownFile) std::remove(path.c_str());
  return written;
}

// The frame's RGBA rows saved to `path` at quality 100 in the format of
// `extension` (the final name's: the working file's own says nothing);
// `error` says why not.
bool SaveStill(const std::string& path, const QString& extension, const AVFrame& frame, int width,
               int height, std::string& error) {
  const QString suffix = extension.toLower();
  if (suffix == "jpg" || suffix == "jpeg" || suffix == "jpe") {
    return WriteRgbaJpeg(path, frame.data[0], width, height, frame.linesize[0], 100, error);
  }
  // Other formats through OpenCV, which takes BGR.
  const cv::Mat rgba(height, width, CV_8UC4, frame.data[0], static_cast<size_t>(frame.linesize[0]));
  cv::Mat bgr;
  cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
  std::vector<uchar> encoded;
  try {
    if (cv::imencode("." + extension.toStdString(), bgr, encoded, {cv::IMWRITE_JPEG_QUALITY, 100})) {
      if (knife::WriteFile(path, encoded.data(), static_cast<int64_t>(encoded.size()))) return true;
      error = std::strerror(errno);
      return false;
    }
    error = "the image writer refused the file";
  } catch (const cv::Exception& e) {
    error = e.what();
  }
  return false;
}

// A still's "Failed to save!" with the file and the reason.
QString SaveFailed(const QString& why) { return QString("Failed to save! (%1)").arg(why); }

}  // namespace

void RunnableExporter::renderJpg() {
  const QString id = param->outputPath;
  const int width = param->width;
  const int height = param->height;
  const std::string sourcePath = param->sourcePath.toLocal8Bit().toStdString();

  // Declared in reverse order of release: the environment goes last, and
  // the GL lock (this thread draws beside the preview's) after it.
  auto gl = std::make_unique<Lumen::GLSerial::Scope>();
  auto env = std::make_unique<Lumen::OffscreenEnv>(nullptr);
  std::unique_ptr<qelrender::OffscreenRender> render;
  std::shared_ptr<qelrender::ImageAssetSource> source;
  std::shared_ptr<qelrender::RenderModel> root;
  auto cleanUp = [&] {
    root.reset();
    if (source) source->Destroy();
    source.reset();
    render.reset();
    env.reset();
  };
  auto fail = [&](const QString& message) {
    cleanUp();
    emit exportFinished(id, tav::Exporter::FAIL, -1, message);
  };
  if (!env->IsValid()) {
    // Every pooled surface is in use: nothing can be drawn.
    LLOGE << "JPEG export: no offscreen GL environment for " << sourcePath;
    fail("Rendered image is empty!");
    return;
  }
  render = std::make_unique<qelrender::OffscreenRender>(width, height, true);
  render->Init(env->appContext, nullptr);
  source = std::make_shared<qelrender::ImageAssetSource>(sourcePath);
  source->SetAppContext(env->appContext);
  source->Init();

  qelrender::RenderModelType type = qelrender::Source::ResolveRenderModelType(
      source->GetAsset().get(), qelrender::RenderModelType(qelrender::RenderModelType::PLANE_STITCHING));
  const TavroMetadata meta = MetadataCache::singleton()->resolveMetadata(param->sourcePath);

  if (!meta.renderingOffset.empty()) {
    std::string offset;
    convertOffset(meta.renderingOffset, offset, meta.cameraType, param->sourcePath);
    type.SetOffset(offset);
    // An offset the renderer cannot model (or a type resolved away from
    // stitching) would abort the stitching model: nothing can be drawn.
    const bool drawable = meta.sphereMode != 0
                              ? type.GetFisheyeModel() &&
                                    type.GetType() == qelrender::RenderModelType::PLANE_STITCHING
                              : qelrender::FisheyeModel::ModelFromOffset(type.GetOffset()) != nullptr;
    if (!drawable) {
      LLOGE << "JPEG export: the offset of " << sourcePath << " gives no lens model to stitch with";
      fail("Rendered image is empty!");
      return;
    }
    if (meta.sphereMode != 0) {
      auto plane = std::make_shared<qelrender::PlaneStitchingRenderModel>(type);
      if (param->stabilization) {
        qelrender::ImageAsset asset(sourcePath);
        if (asset.Parse(kStillMetadataOption)) {
          if (auto stabilizer = StabilizerFactory::singleton()->Resolve(&asset)) {
            plane->SetStablizer(stabilizer);
            plane->EnableStabilizerFeature(true);
          }
        }
      }
      if (param->logoEnabled && !param->logoPath.isEmpty()) {
        plane->UpdateLogoImage(
            std::make_shared<qelrender::ImageAsset>(param->logoPath.toLocal8Bit().toStdString()));
        qelrender::Asset& asset = *source->GetAsset();
        if (TriggerSourceOf(asset) == 3 && asset.CaptureCamera() == qelrender::TavroCamera::Yenda) {
          plane->SetLogoPosition(glm::vec3(-1, 0, 0));
        }
        plane->SetLogoSize(param->logoSize);
        plane->EnableLogoFeature(true);
      }
      root = plane;
    } else {
      const int equirect = StereoEquirectType(param->projectionLayout);
      if (equirect < 0) {
        // The renderer needs a root model; no layout means nothing to draw.
        LLOGE << "JPEG export: projection layout " << param->projectionLayout
              << " names no stereo pair: " << sourcePath;
        fail("Unsupported projection layout!");
        return;
      }
      root = qelrender::RenderModelFactory::CreateFisheye3DVRPanorama(
          qelrender::FisheyeModel::ModelFromOffset(type.GetOffset()),
          qelrender::ImageLayout::HORIZONTAL_MERGED, false,
          static_cast<qelrender::EquirectangularType>(equirect), qelrender::ImageLayout::LEFT_RIGHT,
          false);
    }
  } else {
    root = std::make_shared<qelrender::PlaneRenderModel>(type);
  }

  if (source->PrepareAndCheckUpdate()) source->Update();
  render->SetRootRenderModel(root);
  render->UpdateFrameGroup(source->GetPresentingFrameGroup());

  std::shared_ptr<AVFrame> frame = tav::NewAVFrame(width, height, AV_PIX_FMT_RGBA, 32);
  bool rendered = false;
  if (frame) {
    rendered = render->RenderToSample(std::make_shared<tav::MediaSample>(frame));
  }
  // A photo that did not decode, or a read-back that failed, leaves a blank
  // frame: never written as a finished still.
  if (!frame || !rendered || !source->IsPictureValid()) {
    LLOGE << "JPEG export: nothing rendered of " << sourcePath
          << (frame ? (source->IsPictureValid() ? " (read-back failed)" : " (picture did not decode)")
                    : " (no output frame)");
    fail("Rendered image is empty!");
    return;
  }

  // Written beside the final name, which it takes once complete.
  ExportWorkingFile output(param->outputPath, param->replaceAgreed);
  QString reason;
  if (!output.reserve(nullptr, &reason)) {
    cleanUp();
    LLOGW << "JPEG export: " << reason.toStdString();
    LLOGE << "Failed to save image";
    emit exportFinished(id, tav::Exporter::FAIL, -1, SaveFailed(reason));
    return;
  }
  const std::string outputPath = output.workingPath().toLocal8Bit().toStdString();
  const QString extension = QFileInfo(param->outputPath).suffix();
  bool saved = false;
  std::string saveError;
  auto save = [&] { saved = SaveStill(outputPath, extension, *frame, width, height, saveError); };
  // The frame is plain memory: it is encoded while this thread releases the
  // GL objects, several hundred MB on a software rasteriser.
  std::thread encoder;
  try {
    encoder = std::thread(save);
  } catch (const std::system_error&) {
    save();
  }
  cleanUp();
  gl.reset();
  if (encoder.joinable()) encoder.join();
  frame.reset();
  if (!saved) {
    // A still cut short is no picture: nothing of it is worth keeping.
    output.discard();
    LLOGW << "JPEG export: " << outputPath << ": " << saveError;
    LLOGE << "Failed to save image";
    emit exportFinished(id, tav::Exporter::FAIL, -1,
                        SaveFailed(output.workingPath() + ": " + QString::fromStdString(saveError)));
    return;
  }
  ImageMetadata().copyExifInfo(sourcePath, outputPath);
  const JobEnd end = settleOutput(output, {tav::Exporter::COMPLETE, 0, "Finished"});
  emit exportFinished(id, end.state, end.code, end.message);
}

void RunnableExporter::renderDng() {
  const QString id = param->outputPath;
  const std::string sourcePath = param->sourcePath.toLocal8Bit().toStdString();
  const std::string outputPath = param->outputPath.toLocal8Bit().toStdString();
  auto fail = [&](const QString& message) {
    emit exportFinished(id, tav::Exporter::FAIL, -1, message);
  };

  tav::SeamlessBlender blender(tav::BLENDER_CPU_RAW);
  const rawdng::DngReadResult raw = rawdng::read(sourcePath);
  emit progressChanged(id, 0.5);
  if (!raw.error.empty()) {
    LLOGE << "Failed to read raw image " << sourcePath << ": " << raw.error;
    fail("Failed to read raw image!");
    return;
  }

  MetadataCache* cache = MetadataCache::singleton();
  const TavroMetadata meta = cache->resolveMetadata(param->sourcePath);
  std::string offset = meta.renderingOffset;
  if (meta.cameraType == YendaX) {
    const QString companion = util::PathResolver::changeFileExtension(param->sourcePath, "tavp");
    if (QFileInfo::exists(companion)) {
      tav::OffsetConvert::convertOffset(cache->resolveMetadata(companion).renderingOffset, offset, 12);
    }
  }
  if (offset.empty()) {
    LLOGE << "Image offset is empty. File name: " << sourcePath;
    fail(tr("The file is exported already or extra metadata is missing"));
    return;
  }

  std::string shellAdjusted;
  convertOffset(offset, shellAdjusted, meta.cameraType, param->sourcePath);
  const RawLayout layout = RawLayoutOf(meta.cameraType);
  std::string stitchOffset = shellAdjusted;
  if (layout.conversion >= 0) {
    tav::OffsetConvert::convertOffset(shellAdjusted, stitchOffset, layout.conversion);
  }
  if (layout.rawType >= 0) blender.setRawType(static_cast<tav::RAWTYPE>(layout.rawType));
  if (blender.init(stitchOffset) != 0) {
    LLOGE << "The raw blender refused the offset of " << sourcePath;
    fail("Failed to stitch raw image!");
    return;
  }

  if (param->stabilization) {
    cv::Mat rotation = cv::Mat::eye(3, 3, CV_32F);
    if (!getRotationMatrix(sourcePath, rotation)) {
      const QFileInfo info(param->sourcePath);
      const QString companion = info.absolutePath() + "/" + info.completeBaseName() + ".tavp";
      if (QFileInfo::exists(companion) &&
          !getRotationMatrix(companion.toLocal8Bit().toStdString(), rotation)) {
        LLOGE << "No gyro data available for raw file";
      }
    }
    blender.setRotation(rotation);
  }

  // The raw blender merges half-size colour planes at (y / 2, x / 2): both
  // sides of the mosaic must be even.
  int rows = std::min(param->width, param->height);
  int cols = std::max(param->width, param->height);
  if (rows % 2 != 0 || cols % 2 != 0) {
    LLOGI << "Stitched raw of " << cols << " x " << rows << " rounded down to "
          << (cols & ~1) << " x " << (rows & ~1);
    rows &= ~1;
    cols &= ~1;
  }
  cv::Mat mosaic = cv::Mat::zeros(std::max(rows, 0), std::max(cols, 0), CV_16UC1);
  if (blender.blendImage(raw.mosaic, mosaic) != 0) {
    LLOGE << "The raw blender failed on " << sourcePath;
    fail("Failed to stitch raw image!");
    return;
  }

  // Written beside the final name, which it takes once complete.
  ExportWorkingFile output(param->outputPath, param->replaceAgreed);
  QString reason;
  if (output.reserve(nullptr, &reason)) {
    const std::string written =
        rawdng::writeStitched(output.workingPath().toLocal8Bit().toStdString(), mosaic, raw.metadata);
    if (!written.empty()) reason = output.workingPath() + ": " + QString::fromStdString(written);
  }
  if (!reason.isEmpty()) {
    output.discard();
    std::cout << "Exception occured at: " << reason.toStdString() << std::endl;
    LLOGE << "Failed to save raw image " << outputPath << ": " << reason.toStdString();
    fail(SaveFailed(reason));
    return;
  }
  ImageMetadata().copyExifInfo(sourcePath, output.workingPath().toLocal8Bit().toStdString());
  const JobEnd end = settleOutput(output, {tav::Exporter::COMPLETE, 0, "Finished"});
  emit exportFinished(id, end.state, end.code, end.message);
}

bool RunnableExporter::getRotationMatrix(const std::string& path, cv::Mat& rotation) {
  qelrender::ImageAsset asset(path);
  if (!asset.Parse(kStillMetadataOption)) return false;
  const std::shared_ptr<qelrender::Stabilizer> stabilizer = StabilizerFactory::singleton()->Resolve(&asset);
  if (!stabilizer) return false;
  // glm is column-major: m[c][r] is row r, column c.
  const glm::mat4 m = stabilizer->GetSphereFrameRotateMatrix(0.0);
  auto at = [&m](int r, int c) { return m[c][r]; };
  // P * M^T * P^T with P = ((0, 0, -1), (-1, 0, 0), (0, 1, 0)).
  rotation = (cv::Mat_<float>(3, 3) << at(2, 2), at(0, 2), -at(1, 2),  //
              at(2, 0), at(0, 0), -at(1, 0),                          //
              -at(2, 1), -at(0, 1), at(1, 1));
  return true;
}

}  // namespace zelvo
