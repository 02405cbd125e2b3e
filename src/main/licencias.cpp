/*
 * Holds the terms of use and the library notices as fixed text, returned as views over string
 * literals that last as long as the program, so a caller may keep them without copying.
 */
#include "main/licencias.hpp"

namespace velarta {

// The version is written out here apart from kVersion, so both change together. The text ends in a
// newline and `ejecutar` adds another, which leaves a blank line before the notices.
std::string_view terminosDeUso() {
  return "Velarta 0.9.5: cliente de firma electrónica.\n"
         "Velarta firma en este equipo, con el certificado del usuario, los documentos que el usuario\n"
         "le pide firmar. Se ofrece tal cual, sin garantía de ningún tipo; quien lo usa responde de lo\n"
         "que firma. La clave privada del certificado no sale del archivo o del almacén que la guarda.\n";
}

// `ejecutar` prints the platform's notices straight after this text with no separator, so the last
// line must keep its newline. The indented lines belong to the library named above them.
std::string_view avisosDeBibliotecas() {
  return "OpenSSL 3 (https://www.openssl.org/)\n"
         "  Copyright (c) 1998-2024 The OpenSSL Project Authors.\n"
         "  Licensed under the Apache License 2.0.\n"
         "qpdf (https://qpdf.sourceforge.io/)\n"
         "  Copyright (c) 2005-2024 Jay Berkenbilt.\n"
         "  Licensed under the Apache License 2.0.\n"
         "utf8proc (https://juliastrings.github.io/utf8proc/)\n"
         "  Copyright (c) 2014-2021 Steven G. Johnson, Jiahao Chen, Peter Colberg, Tony Kelman,\n"
         "  Scott P. Jones, and other contributors. Copyright (c) 2009 Public Software Group e. V.\n"
         "  Licensed under the MIT License.\n"
         "JSON for Modern C++ (https://github.com/nlohmann/json)\n"
         "  Copyright (c) 2013-2022 Niels Lohmann.\n"
         "  Licensed under the MIT License.\n"
         "Boost (https://www.boost.org/): Asio and Beast, for the web pages' connection\n"
         "  Copyright (c) 2003-2020 Christopher M. Kohlhoff; Copyright (c) 2016-2019 Vinnie Falco.\n"
         "  Distributed under the Boost Software License, Version 1.0.\n"
         "zlib and libjpeg, through qpdf\n"
         "  Copyright (c) 1995-2022 Jean-loup Gailly and Mark Adler (zlib License);\n"
         "  this software is based in part on the work of the Independent JPEG Group.\n";
}

}  // namespace velarta
