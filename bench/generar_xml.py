#!/usr/bin/env python3
"""Writes a large invoice-like XML document for the reader benchmarks:
about 100 bytes per element, five elements per line item."""
import sys

ruta = sys.argv[1]
lineas = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
with open(ruta, "w", encoding="utf-8", newline="\n") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n')
    f.write('<fe:Facturae xmlns:fe="http://www.facturae.es/Facturae/2014/v3.2.1/Facturae" '
            'xmlns:ds="http://www.w3.org/2000/09/xmldsig#">\n <Lineas>\n')
    for i in range(lineas):
        f.write(f'  <Linea numero="{i:07d}" tipo="servicio" xml:lang="es">\n'
                f'   <Descripcion>Servicio de mantenimiento &amp; soporte técnico de la instalación '
                f'número {i}, con desplazamiento, materiales, mano de obra y revisión anual de los equipos incluidos en el precio final</Descripcion>\n'
                f'   <Cantidad>{i % 17 + 1}</Cantidad>\n'
                f'   <Importe moneda="EUR">{i * 7 % 100000}.{i % 100:02d}</Importe>\n'
                f'   <Notas>Entrega en el almacén central &lt;planta 2&gt;; referencia interna '
                f'R-{i:08d}-{(i * 31) % 997:03d}; pago a treinta días</Notas>\n'
                f'  </Linea>\n')
    f.write(' </Lineas>\n</fe:Facturae>\n')
