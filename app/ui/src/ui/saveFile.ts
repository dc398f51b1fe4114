import type { ExportFile } from '../logic/export';

/**
 * Hands a file to the browser as a download; in the desktop window the same download opens a
 * save dialog. Nothing is written anywhere unless the user asked for the file.
 */
export function saveFile(file: ExportFile, doc: Document = document): void {
  const url = URL.createObjectURL(new Blob([file.text], { type: file.type }));
  const link = doc.createElement('a');
  link.href = url;
  link.download = file.name;
  link.hidden = true;
  doc.body.append(link);
  link.click();
  link.remove();
  // The download has taken its copy by the time the page runs again.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
