// The Files screen's folder, shared by every page-mode browser and kept in local storage.
import { create } from 'zustand';
import { readLocation, writeLocation } from './browserLogic';

interface FilesState {
  folder: string;
  setFolder(folder: string): void;
}

export const useFilesStore = create<FilesState>()((set) => ({
  folder: readLocation('base'),
  setFolder(folder) {
    writeLocation('base', folder);
    set({ folder: readLocation('base') });
  },
}));
