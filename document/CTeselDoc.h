// The program's single document: it owns the image record for the whole run and carries out the
// document's commands once the window program has asked the user what it needs (a file name, the
// four parameters). It knows no widget: the window program shows it through its views and asks
// the user through its own dialogs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/EstadoImagen.h"
#include "document/ImagenBMP.h"
#include "document/Segmentacion.h"
#include "engine/ImagenCUDA.h"

class CTeselDoc {
  public:
    // What shows the document; the window program's view is one.
    class Vista {
      public:
        virtual ~Vista() = default;
        virtual void OnUpdate() = 0;
    };

    // The two refusals of "Crec Reg CUDA".
    static const wchar_t* const kSinImagen;
    static const wchar_t* const kCudaNoPreparado;

    CTeselDoc();  // creates the image record, and with it the engine (device discovery)
    ~CTeselDoc();
    CTeselDoc(const CTeselDoc&) = delete;
    CTeselDoc& operator=(const CTeselDoc&) = delete;

    // File > New reuses the document: the image stays, the document forgets the file it was
    // saved to and takes `tituloSinNombre` as its title.
    bool OnNewDocument(const std::wstring& tituloSinNombre);

    // Loads the photograph in `ruta` (PNG, JPEG, TIFF, WebP or BMP of any kind, told by its
    // content; the name as UTF-8 or the bytes of a file name, see FormatosImagen.h). A refused
    // file leaves the image shown before, and so does one whose copy for the history cannot be
    // had (a refusal for memory); the views are refreshed in either case. Title and path name
    // stay as they were, but a loaded file is another picture: the next plain Save asks for a
    // name again rather than overwrite the file the previous picture was saved to. A loaded
    // file is also the new original.
    CargaBMP abrir(const std::string& ruta);
    CargaBMP abrir(const std::wstring& ruta);

    // The picture as it was opened, before any segmentation; empty until a file is loaded.
    const EstadoImagen& original() const { return original_; }
    // The image as it stands: what Save, Copy and the next segmentation take.
    const EstadoImagen& estado() const { return estado_; }

    // Segments the image with its own engine. A run that succeeds is one step (registrarPaso)
    // and refreshes the views; one that does not leaves the image as it was. The result's copy
    // for the history is had before the run starts: memory that cannot be had for it is a
    // refusal, as the run's own are.
    ResultadoSegmentacion segmentar(const ParametrosSegmentacion& p);
    // Makes `resultado`, a segmentation of original() made elsewhere (the live tuning's, which
    // always starts from the photograph as it was opened), the image: one step from estado() as
    // it stands, whatever runs made that. Nothing changes when it is not of this image's size.
    void aplicar(const EstadoImagen& resultado);
    // Puts back a state the history kept (undo, redo): no step. False, and nothing changed, when
    // the state is not of this image's size.
    bool restaurar(const EstadoImagen& estado);
    // Told of every step with the image before and after it.
    std::function<void(const EstadoImagen& antes, const EstadoImagen& despues)> registrarPaso;

    // Whether there is work that no Save has written; the history keeps it up to date.
    bool IsModified() const { return modificado_; }
    void SetModifiedFlag(bool modificado = true) { modificado_ = modificado; }

    // Writes the image as a BMP file, replacing the file there whole or not at all. False (and
    // nothing claimed) when there is no image or the file could not be written; then
    // motivoErrorGuardar() says why.
    bool guardarBMP(const std::wstring& ruta);
    // Writes the image as `ruta` (UTF-8 or the bytes of a file name) in the format its suffix
    // names (BMP without one, through the record as guardarBMP; PNG, TIFF, JPEG, WebP), whole or
    // not at all. False when it was not written, an unknown suffix included; then
    // motivoErrorGuardar() says why.
    bool guardar(const std::string& ruta);
    // Why the last guardarBMP or guardar failed, without a final full stop: the system's reason
    // ("no queda espacio en el disco") or the writer's; empty after one that wrote the file.
    const std::wstring& motivoErrorGuardar() const { return motivoErrorGuardar_; }

    // Why "Crec Reg CUDA" must not run now, or empty when it may: the image is tested first.
    std::wstring motivoRechazoCrecReg() const;

    const std::wstring& GetPathName() const { return pathName_; }
    // The file that a plain Save writes to: empty until a Save names one, and again after an Open
    // or New.
    const std::wstring& destinoGuardar() const { return destinoGuardar_; }
    // Makes `ruta` the document's file (and a plain Save's); the title becomes its file name.
    void SetPathName(const std::wstring& ruta);
    const std::wstring& GetTitle() const { return title_; }
    void SetTitle(const std::wstring& titulo) { title_ = titulo; }

    void AddView(Vista* vista);
    void RemoveView(Vista* vista);
    void UpdateAllViews();

    ImagenBMP& imagen() { return *m_image; }
    ImagenCUDA& engine() { return *m_image->engine; }

    std::unique_ptr<ImagenBMP> m_image;

  private:
    // The pixel rows as they stand, as a state of their own; empty, with `motivo` saying why,
    // when the memory for them cannot be had.
    EstadoImagen copiarEstado(const wchar_t* para, std::wstring& motivo) const;
    // Puts the picture of the state the document holds back into the record, whose header was
    // `info`, after a load that could not be kept. Without memory for it the record and the
    // states are left empty.
    void volverAlEstado(const std::optional<BitmapInfoHeader>& info);

    EstadoImagen original_;
    EstadoImagen estado_;
    bool modificado_ = false;
    std::wstring motivoErrorGuardar_;
    std::wstring pathName_;
    std::wstring destinoGuardar_;
    std::wstring title_;
    std::vector<Vista*> views_;
};
