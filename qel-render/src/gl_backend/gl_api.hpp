#pragma once

// The OpenGL entry points of the backend, resolved at run time through the
// context's loader. Nothing links against a GL library: every call goes
// through this table, so a driver that lacks a function is found when the
// renderer is made, never by a call through a null pointer.

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1  // declarations only; the types below come from them
#endif
#include <GL/gl.h>
#include <GL/glext.h>

#include <expected>
#include <string>

namespace qel_render::gl_backend {

// Every entry point the backend calls: its name without the "gl" prefix,
// followed by the extension names that may stand in for it.
#define QEL_GL_FUNCTIONS(X)                        \
  X(ActiveTexture, "glActiveTextureARB")           \
  X(AlphaFunc)                                     \
  X(AttachShader, "glAttachObjectARB")             \
  X(Begin)                                         \
  X(BindTexture, "glBindTextureEXT")               \
  X(BlendFunc)                                     \
  X(Clear)                                         \
  X(ClearColor)                                    \
  X(ClearDepth)                                    \
  X(Color4f)                                       \
  X(ColorPointer)                                  \
  X(CompileShader, "glCompileShaderARB")           \
  X(CreateProgram, "glCreateProgramObjectARB")     \
  X(CreateShader, "glCreateShaderObjectARB")       \
  X(CullFace)                                      \
  X(DeleteProgram, "glDeleteObjectARB")            \
  X(DeleteShader, "glDeleteObjectARB")             \
  X(DeleteTextures, "glDeleteTexturesEXT")         \
  X(DepthFunc)                                     \
  X(DepthMask)                                     \
  X(DepthRange)                                    \
  X(Disable)                                       \
  X(DisableClientState)                            \
  X(DrawArrays, "glDrawArraysEXT")                 \
  X(Enable)                                        \
  X(EnableClientState)                             \
  X(End)                                           \
  X(FogCoordf, "glFogCoordfEXT")                   \
  X(Fogf)                                          \
  X(Fogfv)                                         \
  X(Fogi)                                          \
  X(FrontFace)                                     \
  X(GenTextures, "glGenTexturesEXT")               \
  X(GetBooleanv)                                   \
  X(GetDoublev)                                    \
  X(GetFloatv)                                     \
  X(GetIntegerv)                                   \
  X(GetProgramInfoLog, "glGetInfoLogARB")          \
  X(GetProgramiv, "glGetObjectParameterivARB")     \
  X(GetShaderInfoLog, "glGetInfoLogARB")           \
  X(GetShaderiv, "glGetObjectParameterivARB")      \
  X(GetString)                                     \
  X(GetUniformLocation, "glGetUniformLocationARB") \
  X(IsEnabled)                                     \
  X(LineWidth)                                     \
  X(LinkProgram, "glLinkProgramARB")               \
  X(LoadIdentity)                                  \
  X(LoadMatrixf)                                   \
  X(MatrixMode)                                    \
  X(MultMatrixf)                                   \
  X(Ortho)                                         \
  X(PixelStorei)                                   \
  X(PolygonOffset)                                 \
  X(PopAttrib)                                     \
  X(PopMatrix)                                     \
  X(PushAttrib)                                    \
  X(PushMatrix)                                    \
  X(ReadBuffer)                                    \
  X(ReadPixels)                                    \
  X(Scissor)                                       \
  X(ShadeModel)                                    \
  X(ShaderSource, "glShaderSourceARB")             \
  X(TexCoord2f)                                    \
  X(TexCoordPointer)                               \
  X(TexImage2D)                                    \
  X(TexParameteri)                                 \
  X(Translatef)                                    \
  X(Uniform1f, "glUniform1fARB")                   \
  X(Uniform1i, "glUniform1iARB")                   \
  X(Uniform2f, "glUniform2fARB")                   \
  X(Uniform2fv, "glUniform2fvARB")                 \
  X(Uniform3f, "glUniform3fARB")                   \
  X(UseProgram, "glUseProgramObjectARB")           \
  X(Vertex2f)                                      \
  X(Vertex3f)                                      \
  X(VertexPointer)                                 \
  X(Viewport)

struct GlApi {
#define QEL_GL_MEMBER(name, ...) decltype(&::gl##name) name = nullptr;
  QEL_GL_FUNCTIONS(QEL_GL_MEMBER)
#undef QEL_GL_MEMBER
};

// Looks a GL function up by name; null when the driver has none.
using GlProcLoader = void* (*)(const char* name);

// Resolves every entry point, trying each name and then its extension names.
// The error names the first function the driver does not have.
std::expected<GlApi, std::string> load_gl_api(GlProcLoader loader);

}  // namespace qel_render::gl_backend
