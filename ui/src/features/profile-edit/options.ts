// The profile's choices: ids as the service stores them, in display order, each with its
// label's catalogue key.

export interface ChoiceOption {
  id: string;
  label: string;
}

export const choiceOptions = {
  tribes: [
    { id: "1", label: "profile_editor.options.tribes.1" },
    { id: "2", label: "profile_editor.options.tribes.2" },
    { id: "3", label: "profile_editor.options.tribes.3" },
    { id: "4", label: "profile_editor.options.tribes.4" },
    { id: "5", label: "profile_editor.options.tribes.5" },
    { id: "6", label: "profile_editor.options.tribes.6" },
    { id: "7", label: "profile_editor.options.tribes.7" },
    { id: "8", label: "profile_editor.options.tribes.8" },
    { id: "9", label: "profile_editor.options.tribes.9" },
    { id: "10", label: "profile_editor.options.tribes.10" },
    { id: "11", label: "profile_editor.options.tribes.11" },
    { id: "12", label: "profile_editor.options.tribes.12" },
    { id: "13", label: "profile_editor.options.tribes.13" },
  ],
  lookingFor: [
    { id: "2", label: "profile_editor.options.lookingFor.2" },
    { id: "3", label: "profile_editor.options.lookingFor.3" },
    { id: "4", label: "profile_editor.options.lookingFor.4" },
    { id: "5", label: "profile_editor.options.lookingFor.5" },
    { id: "6", label: "profile_editor.options.lookingFor.6" },
    { id: "7", label: "profile_editor.options.lookingFor.7" },
  ],
  relationshipStatus: [
    { id: "1", label: "profile_editor.options.relationshipStatus.1" },
    { id: "2", label: "profile_editor.options.relationshipStatus.2" },
    { id: "3", label: "profile_editor.options.relationshipStatus.3" },
    { id: "4", label: "profile_editor.options.relationshipStatus.4" },
    { id: "5", label: "profile_editor.options.relationshipStatus.5" },
    { id: "6", label: "profile_editor.options.relationshipStatus.6" },
    { id: "7", label: "profile_editor.options.relationshipStatus.7" },
    { id: "8", label: "profile_editor.options.relationshipStatus.8" },
  ],
  bodyType: [
    { id: "5", label: "profile_editor.options.bodyType.5" },
    { id: "1", label: "profile_editor.options.bodyType.1" },
    { id: "2", label: "profile_editor.options.bodyType.2" },
    { id: "4", label: "profile_editor.options.bodyType.4" },
    { id: "8", label: "profile_editor.options.bodyType.8" },
    { id: "6", label: "profile_editor.options.bodyType.6" },
    { id: "3", label: "profile_editor.options.bodyType.3" },
    { id: "7", label: "profile_editor.options.bodyType.7" },
  ],
  ethnicity: [
    { id: "1", label: "profile_editor.options.ethnicity.1" },
    { id: "2", label: "profile_editor.options.ethnicity.2" },
    { id: "3", label: "profile_editor.options.ethnicity.3" },
    { id: "4", label: "profile_editor.options.ethnicity.4" },
    { id: "5", label: "profile_editor.options.ethnicity.5" },
    { id: "6", label: "profile_editor.options.ethnicity.6" },
    { id: "7", label: "profile_editor.options.ethnicity.7" },
    { id: "8", label: "profile_editor.options.ethnicity.8" },
    { id: "9", label: "profile_editor.options.ethnicity.9" },
  ],
  orientations: [
    { id: "1", label: "profile_editor.options.orientations.1" },
    { id: "2", label: "profile_editor.options.orientations.2" },
    { id: "3", label: "profile_editor.options.orientations.3" },
    { id: "4", label: "profile_editor.options.orientations.4" },
    { id: "5", label: "profile_editor.options.orientations.5" },
    { id: "6", label: "profile_editor.options.orientations.6" },
    { id: "7", label: "profile_editor.options.orientations.7" },
    { id: "8", label: "profile_editor.options.orientations.8" },
  ],
  sexualPosition: [
    { id: "1", label: "profile_editor.options.sexualPosition.1" },
    { id: "2", label: "profile_editor.options.sexualPosition.2" },
    { id: "3", label: "profile_editor.options.sexualPosition.3" },
    { id: "4", label: "profile_editor.options.sexualPosition.4" },
    { id: "5", label: "profile_editor.options.sexualPosition.5" },
    { id: "6", label: "profile_editor.options.sexualPosition.6" },
  ],
  meetAt: [
    { id: "1", label: "profile_editor.options.meetAt.1" },
    { id: "2", label: "profile_editor.options.meetAt.2" },
    { id: "3", label: "profile_editor.options.meetAt.3" },
    { id: "4", label: "profile_editor.options.meetAt.4" },
    { id: "5", label: "profile_editor.options.meetAt.5" },
    { id: "6", label: "profile_editor.options.meetAt.6" },
    { id: "7", label: "profile_editor.options.meetAt.7" },
  ],
  smoking: [
    { id: "3", label: "profile_editor.options.smoking.3" },
    { id: "2", label: "profile_editor.options.smoking.2" },
    { id: "1", label: "profile_editor.options.smoking.1" },
  ],
  dickSize: [
    { id: "1", label: "profile_editor.options.dickSize.1" },
    { id: "2", label: "profile_editor.options.dickSize.2" },
    { id: "3", label: "profile_editor.options.dickSize.3" },
    { id: "4", label: "profile_editor.options.dickSize.4" },
    { id: "5", label: "profile_editor.options.dickSize.5" },
  ],
  genitals: [
    { id: "1", label: "profile_editor.options.genitals.1" },
    { id: "2", label: "profile_editor.options.genitals.2" },
  ],
  circumcised: [
    { id: "1", label: "profile_editor.options.circumcised.1" },
    { id: "2", label: "profile_editor.options.circumcised.2" },
  ],
  acceptsNsfw: [
    { id: "1", label: "profile_editor.options.acceptsNsfw.1" },
    { id: "2", label: "profile_editor.options.acceptsNsfw.2" },
    { id: "3", label: "profile_editor.options.acceptsNsfw.3" },
  ],
  hivStatus: [
    { id: "1", label: "profile_editor.options.hivStatus.1" },
    { id: "2", label: "profile_editor.options.hivStatus.2" },
    { id: "3", label: "profile_editor.options.hivStatus.3" },
    { id: "4", label: "profile_editor.options.hivStatus.4" },
  ],
  sexualHealth: [
    { id: "1", label: "profile_editor.options.sexualHealth.1" },
    { id: "2", label: "profile_editor.options.sexualHealth.2" },
    { id: "3", label: "profile_editor.options.sexualHealth.3" },
    { id: "4", label: "profile_editor.options.sexualHealth.4" },
    { id: "5", label: "profile_editor.options.sexualHealth.5" },
    { id: "6", label: "profile_editor.options.sexualHealth.6" },
    { id: "7", label: "profile_editor.options.sexualHealth.7" },
  ],
  vaccines: [
    { id: "1", label: "profile_editor.options.vaccines.1" },
    { id: "2", label: "profile_editor.options.vaccines.2" },
    { id: "3", label: "profile_editor.options.vaccines.3" },
  ],
} satisfies Record<string, ChoiceOption[]>;

